#include "itn/HourAndMinutes.hpp"

#include <array>

namespace dictel::itn {

namespace {

using enum Reading;
constexpr Reading T = time;
constexpr Reading N = number;
constexpr Reading P = count_ending_its_phrase;
constexpr Reading L = listed_count;
constexpr Reading V = noun_unless_their_verb;
constexpr Reading R = range_of_counts;
constexpr Reading C = count_unless_a_timetable_noun;
constexpr Reading S = as_spoken;

// Rows in the order of `Before`, columns in the order of `After`: end, day noun, counted noun, verb,
// address, price, unit, other word. Where a cell leaves both readings open it keeps the time.
constexpr std::array<std::array<Reading, after_count>, before_count> table = {{
    {T, T, N, V, T, N, N, T}, // clause start
    {T, R, P, P, T, N, N, R}, // time word
    {T, R, P, P, T, N, N, R}, // phrasal verb: its particle is no change
    {T, T, L, L, T, N, N, T}, // since or a time
    {T, T, N, V, T, N, N, T}, // estimate
    {T, T, N, V, T, N, N, T}, // quantity
    {N, N, N, N, N, N, N, N}, // level or change
    {S, T, N, S, S, N, N, S}, // open change
    {T, T, N, V, T, N, N, T}, // level without its verb
    {N, N, N, N, N, N, N, N}, // counting verb
    {T, T, C, C, T, N, N, T}, // determiner
    {N, N, N, N, N, N, N, N}, // label
    {T, T, N, V, T, N, N, T}, // other word
}};

constexpr std::array<std::string_view, before_count> before_names = {
    "nothing or a clause's start",
    "a time word",
    "a phrasal verb and a time word",
    "since, between or a time",
    "around, about",
    "a word of quantity",
    "a word of level or change",
    "a change or a deadline left open",
    "we're at",
    "a counting verb",
    "a determiner",
    "a label",
    "any other word",
};

constexpr std::array<std::string_view, after_count> after_names = {
    "end", "day or part of day", "plural noun", "verb", "plural address", "price word", "unit", "anything else",
};

constexpr std::array<std::string_view, 8> reading_names = {
    "time",           "number", "count ending its phrase", "listed count", "noun unless their verb",
    "range of counts", "count unless a timetable noun", "as spoken",
};

} // namespace

Reading reading_of(Before before, After after) {
    return table[static_cast<std::size_t>(before)][static_cast<std::size_t>(after)];
}

std::string_view name_of(Before before) {
    return before_names[static_cast<std::size_t>(before)];
}

std::string_view name_of(After after) {
    return after_names[static_cast<std::size_t>(after)];
}

std::string_view name_of(Reading reading) {
    return reading_names[static_cast<std::size_t>(reading)];
}

} // namespace dictel::itn
