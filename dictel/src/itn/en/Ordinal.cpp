/*
 * Writes a spoken ordinal as digits with its English ending, so "one hundred and first" becomes
 * "101st". The last word is looked up in tables of ones, tens and scales, and the words in front
 * of it are read as a cardinal number. A scale word multiplies that number, any other ordinal word
 * is added to it, and suffix picks the ending from the result. A failure at any step gives
 * nothing, so a partly read ordinal is never returned.
 */
#include "itn/en/Ordinal.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace dictel::itn::en::ordinal {

namespace {

struct Entry {
    std::string_view word;
    int64_t value;
};

constexpr std::array<Entry, 20> ordinal_ones = {{
    {"zeroth", 0},     {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},
    {"fifth", 5},      {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
    {"tenth", 10},     {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
    {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},
}};

constexpr std::array<Entry, 8> ordinal_tens = {{
    {"twentieth", 20},
    {"thirtieth", 30},
    {"fortieth", 40},
    {"fiftieth", 50},
    {"sixtieth", 60},
    {"seventieth", 70},
    {"eightieth", 80},
    {"ninetieth", 90},
}};

constexpr std::array<Entry, 4> ordinal_scales = {{
    {"hundredth", 100},
    {"thousandth", 1000},
    {"millionth", 1000000},
    {"billionth", 1000000000},
}};

// The pointer leads into a table that lives as long as the program; null means the word is not in
// it.
template <std::size_t N> const Entry *look_up(const std::array<Entry, N> &table, std::string_view word) {
    for (const Entry &entry : table)
        if (entry.word == word)
            return &entry;
    return nullptr;
}

std::string written(int64_t value) {
    return std::to_string(value) + std::string(suffix(value));
}

// The value of the words in front of the ordinal word combined with it, or nothing.
std::optional<int64_t> combined(Int128 leading, int64_t last, bool last_is_scale) {
    // The range is checked in 128 bits first, since the cast below would silently change a larger
    // value.
    if (leading < std::numeric_limits<int64_t>::min() || leading > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    const auto t = static_cast<int64_t>(leading);
    int64_t n = 0;
    if (last_is_scale)
        return __builtin_mul_overflow(t, last, &n) ? std::nullopt : std::optional<int64_t>(n);
    // The leading number must leave room for the last word. "twenty second" passes as 20 % 10 is 0
    // and gives 22; "twenty twelfth" fails as 20 % 100 is 20.
    const int64_t step = last < 10 ? 10 : 100;
    if (t % step != 0)
        return std::nullopt;
    return __builtin_add_overflow(t, last, &n) ? std::nullopt : std::optional<int64_t>(n);
}

// Whether the words before the ordinal word name one number with it: "one hundred and" before "first";
// "one million a" before "second" holds a word of the sentence.
bool names_one_number(std::vector<std::string> leading) {
    if (!leading.empty() && leading.back() == "and")
        leading.pop_back();
    return cardinal::is_one_number(leading);
}

} // namespace

std::string_view suffix(long long value) {
    // The remainder is taken before the sign is flipped, so even the lowest long long cannot
    // overflow. 111 leaves 11 and takes "th", while 121 leaves 21 and takes "st".
    const long long magnitude = value < 0 ? -(value % 100) : value % 100;
    if (magnitude >= 11 && magnitude <= 13)
        return "th";
    switch (magnitude % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lower_case(text);
    // Text with other than ASCII characters skips this shortcut and is judged by the full split
    // below.
    if (is_ascii(lower)) { // a quick look at the last word before splitting the rest
        const std::string_view last = last_ascii_word(lower);
        if (!look_up(ordinal_ones, last) && !look_up(ordinal_tens, last) && !look_up(ordinal_scales, last))
            return std::nullopt;
    }
    const std::vector<std::string> words = split_words(lower);
    if (words.empty())
        return std::nullopt;
    const std::string &last_word = words.back();
    bool last_is_scale = false;
    const Entry *last = look_up(ordinal_ones, last_word);
    if (last == nullptr)
        last = look_up(ordinal_tens, last_word);
    // Scales have their own flag because they multiply: "two hundredth" is 2 * 100, not 2 + 100.
    if (last == nullptr) {
        last = look_up(ordinal_scales, last_word);
        last_is_scale = last != nullptr;
    }
    if (last == nullptr)
        return std::nullopt;
    if (words.size() == 1)
        return written(last->value);
    if (!names_one_number(std::vector<std::string>(words.begin(), words.end() - 1)))
        return std::nullopt;
    const auto leading = cardinal::words_to_number(join_words(words, 0, words.size() - 1));
    if (!leading)
        return std::nullopt;
    const auto value = combined(*leading, last->value, last_is_scale);
    if (!value)
        return std::nullopt;
    return written(*value);
}

} // namespace dictel::itn::en::ordinal
