#include "itn/NumberRuns.hpp"

#include "itn/NumberPlace.hpp"
#include "itn/en/Cardinal.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace dictel::itn {

namespace {

using en::cardinal::small_number_value;

// Words in front of a score ("the score was three two", "they won three one").
constexpr std::array<std::string_view, 17> score_words = {
    "score", "scored", "won",      "lost", "beat", "lead",  "leads",    "led",   "leading",
    "trail", "trails", "trailing", "drew", "tied", "ended", "finished", "final",
};

// One number of a run: a ones or tens word, a tens word and a digit ("twenty four"), or "oh" and a
// digit after another number ("twenty oh five").
struct Unit {
    std::size_t begin;
    std::size_t end;
    int value;
    bool after_oh;
};

bool is_digit(const std::string &word) {
    const auto value = small_number_value(word);
    return value && *value >= 1 && *value <= 9;
}

bool is_oh(const std::string &word) {
    return word == "oh" || word == "o";
}

// Whether the piece at `at` continues a run that started before it: a ones or tens word, or "oh"
// with a digit after it (at the start "oh" is a word: "oh five of them").
bool continues_run(const std::vector<std::string> &lower, std::size_t at) {
    if (small_number_value(lower[at]))
        return true;
    return is_oh(lower[at]) && at + 1 < lower.size() && is_digit(lower[at + 1]);
}

std::vector<Unit> units_of(const std::vector<std::string> &lower, std::size_t begin, std::size_t end) {
    std::vector<Unit> units;
    for (std::size_t at = begin; at < end;) {
        if (is_oh(lower[at])) {
            units.push_back({at, at + 2, *small_number_value(lower[at + 1]), true});
            at += 2;
            continue;
        }
        const int value = *small_number_value(lower[at]);
        if (value >= 20 && at + 1 < end && is_digit(lower[at + 1])) {
            units.push_back({at, at + 2, value + *small_number_value(lower[at + 1]), false});
            at += 2;
        } else {
            units.push_back({at, at + 1, value, false});
            ++at;
        }
    }
    return units;
}

// "one twenty", "twenty oh five": a number below a hundred, then one from ten to ninety nine or "oh"
// and a digit.
bool is_pair(const Unit &first, const Unit &second) {
    return first.value >= 1 && first.value <= 99 && (second.after_oh || second.value >= 10);
}

// A year of a run of years: the pairs of centuries eleven to twenty ("twenty nineteen").
bool is_year_pair(const Unit &first, const Unit &second) {
    return is_pair(first, second) && first.value >= 11 && first.value <= 20;
}

int pair_value(const Unit &first, const Unit &second) {
    return first.value * 100 + second.value;
}

// The words that make the numbers around them one number or a decimal, which a run must not cut.
bool binds_numbers(std::string_view word) {
    return en::cardinal::is_scale_word(word) || word == "point";
}

bool follows_score_word(const std::vector<std::string> &lower, std::size_t begin) {
    for (std::size_t back = 1; back <= 2 && back <= begin; ++back) {
        const std::string &word = lower[begin - back];
        if (word == "." || word == "!" || word == "?") // "we won. twenty twenty was hard"
            return false;
        if (std::find(score_words.begin(), score_words.end(), word) != score_words.end())
            return true;
    }
    return false;
}

// Two numbers that name one thing whatever their place: "twenty four seven" is 24/7, "nine eleven"
// the date 9/11 unless they count what follows (`counts`: "nine eleven tickets"), "fifty fifty" 50-50
// and "twenty twenty vision" 20/20, the word after them being `after`.
std::optional<std::string> fixed_name(const Unit &first, const Unit &second, std::string_view after, bool counts) {
    const bool one_word_each = first.end - first.begin == 1 && second.end - second.begin == 1;
    if (second.after_oh)
        return std::nullopt;
    if (first.value == 24 && second.value == 7 && first.end - first.begin == 2)
        return "24/7";
    if (one_word_each && first.value == 9 && second.value == 11 && !counts)
        return "9/11";
    if (one_word_each && first.value == 50 && second.value == 50)
        return "50-50";
    if (one_word_each && first.value == 20 && second.value == 20 && after == "vision")
        return "20/20";
    return std::nullopt;
}

// Where the last run read as years ended, so that "and twenty twenty one" after "twenty twenty"
// continues the years.
struct RunState {
    std::size_t end_of_years = 0; // 0: none yet
};

bool joins_years(const std::vector<std::string> &lower, std::size_t begin, const RunState &state) {
    if (begin < 2 || state.end_of_years != begin - 1)
        return false;
    const std::string_view joint = lower[begin - 1];
    return joint == "and" || joint == "or" || joint == "to" || joint == "through";
}

// Two numbers side by side. Numbers in pairs are one number ("one twenty" is 120, "nineteen ninety"
// 1990), but two numbers of ten or more from twenty up ("twenty twenty", "twenty thirty") are one
// number only as a year in a year's place, or after a label; elsewhere they are two numbers ("we
// sold twenty thirty units"), or a score after a score word.
void read_pair(const std::vector<std::string> &lower, std::size_t begin, const Unit &first, const Unit &second,
               std::vector<std::optional<NumberRunReading>> &readings, RunState &state) {
    const std::size_t end = second.end;
    // "the code is nine eleven" and "we sold nine eleven tickets" are 911.
    const bool labelled = follows_a_label(lower, begin);
    const std::string_view after = end < lower.size() ? std::string_view(lower[end]) : std::string_view();
    const bool counts = names_a_count(lower, begin, end);
    if (const auto name = labelled ? std::nullopt : fixed_name(first, second, after, counts)) {
        readings[begin] = {end, *name, true};
        return;
    }
    const bool score = follows_score_word(lower, begin);
    const bool one_word_each = first.end - first.begin == 1 && second.end - second.begin == 1;
    const bool digits = one_word_each && !second.after_oh && first.value <= 9 && second.value <= 9;
    const bool from_twenty = first.value >= 20 && !second.after_oh && second.value >= 10;
    if (score && (digits || from_twenty)) {
        readings[begin] = {end, std::to_string(first.value) + "-" + std::to_string(second.value)};
        return;
    }
    if (!is_pair(first, second))
        return;
    if (from_twenty && !labelled &&
        !(is_year_pair(first, second) && (is_year_place(lower, begin, end) || joins_years(lower, begin, state))))
        return;
    readings[begin] = {end, std::to_string(pair_value(first, second))};
    if (is_year_pair(first, second))
        state.end_of_years = end;
}

void read_run(const std::vector<std::string> &lower, std::size_t begin, std::size_t end,
              std::vector<std::optional<NumberRunReading>> &readings, RunState &state) {
    if (begin > 0 && binds_numbers(lower[begin - 1]))
        return;
    std::vector<Unit> units = units_of(lower, begin, end);
    // "nineteen ninety nine one hundred": the last number belongs to the scale word after the run.
    if (end < lower.size() && binds_numbers(lower[end]))
        units.pop_back();
    if (units.size() == 2) {
        read_pair(lower, begin, units[0], units[1], readings, state);
        return;
    }
    if (units.size() < 4 || units.size() % 2 != 0)
        return;
    for (std::size_t i = 0; i < units.size(); i += 2)
        if (!is_year_pair(units[i], units[i + 1]))
            return;
    for (std::size_t i = 0; i < units.size(); i += 2)
        readings[units[i].begin] = {units[i + 1].end, std::to_string(pair_value(units[i], units[i + 1]))};
    state.end_of_years = units.back().end;
}

} // namespace

std::vector<std::optional<NumberRunReading>> read_number_runs(const std::vector<std::string> &lower) {
    std::vector<std::optional<NumberRunReading>> readings(lower.size());
    RunState state;
    std::size_t at = 0;
    while (at < lower.size()) {
        if (!small_number_value(lower[at])) {
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < lower.size() && continues_run(lower, end))
            end += is_oh(lower[end]) ? 2 : 1;
        read_run(lower, at, end, readings, state);
        at = end;
    }
    return readings;
}

} // namespace dictel::itn
