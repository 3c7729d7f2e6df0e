/*
 * Turns English number words into 128-bit values and checks whether a list of words forms a single
 * number. A run of digit words becomes a digit string; other words are summed group by group, and
 * each scale above "hundred" closes a group. The value functions drop "a" and "and" and add up
 * neighbouring numbers, so a caller that must keep such numbers apart goes through
 * `one_number_value`, which first runs `is_one_number` over the words with nothing dropped.
 * `parse_with_reading` adds the sign to either reading and lets a few words through as typed.
 */
#include "itn/en/Cardinal.hpp"

#include "lib/Unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

namespace dictel::itn::en::cardinal {

namespace {

struct Entry {
    std::string_view word;
    Int128 value;
};

// Evaluated at compile time for the scale table. The largest power there, 10^21, does not fit 64
// bits, so the value has to be an Int128.
constexpr Int128 power_of_ten(int exponent) {
    Int128 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

// None of these words takes a digit after it. A caller that wants a digit has to test for 1 to 9
// itself, as the table also holds zero and the teens.
constexpr std::array<Entry, 20> ones = {{
    {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
    {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
    {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
    {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
}};

constexpr std::array<Entry, 8> tens = {{
    {"twenty", 20},
    {"thirty", 30},
    {"forty", 40},
    {"fifty", 50},
    {"sixty", 60},
    {"seventy", 70},
    {"eighty", 80},
    {"ninety", 90},
}};

// "hundred" is here for the lookups, but the functions that build numbers treat it apart: it
// multiplies the current group, while the larger scales close the group.
constexpr std::array<Entry, 10> scales = {{
    {"hundred", 100},
    {"thousand", power_of_ten(3)},
    {"million", power_of_ten(6)},
    {"billion", power_of_ten(9)},
    {"trillion", power_of_ten(12)},
    {"quadrillion", power_of_ten(15)},
    {"quintillion", power_of_ten(18)},
    {"sextillion", power_of_ten(21)},
    {"lakh", power_of_ten(5)},
    {"crore", power_of_ten(7)},
}};

// Matches the whole word exactly, so the word must already be lower-case.
template <std::size_t N> std::optional<Int128> look_up(const std::array<Entry, N> &table, std::string_view word) {
    for (const Entry &entry : table)
        if (entry.word == word)
            return entry.value;
    return std::nullopt;
}

std::optional<Int128> ones_or_tens(std::string_view word) {
    if (const auto one = look_up(ones, word))
        return one;
    return look_up(tens, word);
}

// False when the sum leaves the 128-bit range. `into` then holds the wrapped result, so the caller
// must drop it.
bool add(Int128 &into, Int128 value) {
    return !__builtin_add_overflow(into, value, &into);
}

// Same contract as `add`: after false, `into` is of no use.
bool multiply(Int128 &into, Int128 value) {
    return !__builtin_mul_overflow(into, value, &into);
}

// Two or more digit words read as their digit string; nothing when any word is no digit word.
std::optional<Int128> digit_run(const std::vector<std::string> &words) {
    if (words.size() < 2)
        return std::nullopt;
    std::string digits;
    for (const std::string &word : words) {
        const auto digit = single_digit_char(word);
        if (!digit)
            return std::nullopt;
        digits.push_back(*digit);
    }
    // Leading zeros vanish because the result is a number: "oh five" gives the digits "05" and the
    // value 5.
    return read_digits(digits);
}

// Chooses between the two readings: "one two three" has to be caught here as 123, or the additive
// reading would make it 6. One word alone does not count as a run.
bool is_all_digit_words(const std::vector<std::string> &words) {
    return words.size() >= 2 && std::all_of(words.begin(), words.end(),
                                            [](const std::string &w) { return single_digit_char(w).has_value(); });
}

// "nineteen hundred eighty four": a teen or tens word, "hundred", then a number read on its own.
std::optional<Int128> year_form(const std::vector<std::string> &words) {
    if (words.size() < 3 || words[1] != "hundred")
        return std::nullopt;
    std::optional<Int128> first = look_up(tens, words[0]);
    if (!first) {
        first = look_up(ones, words[0]);
        // Only eleven to nineteen: "two hundred five" and "ten hundred" go on to the additive
        // reading.
        if (first && (*first < 11 || *first > 19))
            first.reset();
    }
    if (!first)
        return std::nullopt;
    // The rest gets the full reading, so it may be a run of digit words: "nineteen hundred oh
    // five" gives 19 * 100 + 5 = 1905, where the additive loop would give up at "oh". The
    // recursion ends because each round has at least two words fewer.
    const auto rest = words_to_number(join_words(words, 2, words.size()));
    if (!rest)
        return std::nullopt;
    Int128 value = *first * 100;
    if (!add(value, *rest))
        return std::nullopt;
    return value;
}

// The aviation groups: "twenty one" is one group of 21, any other tens or ones word a group of its
// own. Nothing when a word is neither.
std::optional<std::vector<Int128>> aviation_groups(const std::vector<std::string> &words) {
    std::vector<Int128> groups;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (const auto ten = look_up(tens, words[i])) {
            const auto unit = i + 1 < words.size() ? look_up(ones, words[i + 1]) : std::nullopt;
            // Zero and the teens do not join a tens word: "twenty ten" makes the groups 20 and 10,
            // while "twenty one five" makes 21 and 5.
            if (unit && *unit >= 1 && *unit <= 9) {
                groups.push_back(*ten + *unit);
                ++i;
            } else {
                groups.push_back(*ten);
            }
        } else if (const auto one = look_up(ones, words[i])) {
            groups.push_back(*one);
        } else {
            return std::nullopt;
        }
    }
    return groups;
}

// A number below a hundred at words[at]: a ones word, or a tens word with an optional digit after it.
bool read_below_hundred(const std::vector<std::string> &words, std::size_t &at) {
    // `at` moves only when a number is found, so a caller can try this on a tail that may be
    // absent.
    if (at >= words.size())
        return false;
    if (look_up(ones, words[at])) {
        ++at;
        return true;
    }
    if (!look_up(tens, words[at]))
        return false;
    ++at;
    if (at < words.size())
        if (const auto unit = look_up(ones, words[at]); unit && *unit >= 1 && *unit <= 9)
            ++at;
    return true;
}

// A group below a thousand at words[at]: "five", "two hundred", "two hundred and five", "twenty five
// hundred", or a lone "a" at the start of the phrase when a hundred or a scale follows ("a million").
bool read_group(const std::vector<std::string> &words, std::size_t &at) {
    // An "a" is taken only at index 0; a later one makes the phrase fail. The word after it is
    // left unread: "hundred" is taken below, "million" by `is_one_number`.
    const bool counted_by_a = at == 0 && words[0] == "a" && words.size() > 1 && look_up(scales, words[1]);
    if (counted_by_a)
        ++at;
    else if (!read_below_hundred(words, at))
        return false;
    if (at >= words.size() || words[at] != "hundred")
        return true;
    ++at;
    if (at < words.size() && words[at] == "and") {
        ++at;
        // After "and" a number is required, so "two hundred and" fails. `at` has already moved by
        // then, and the caller must give up.
        return read_below_hundred(words, at);
    }
    // Without "and" the tail is optional, because a scale may come next, as in "two hundred
    // thousand".
    std::size_t after = at;
    if (read_below_hundred(words, after))
        at = after;
    return true;
}

bool is_upper_case_start(std::string_view text) {
    // The longest UTF-8 character takes four bytes, so the cut never splits the first one, and
    // only that one is looked at.
    const std::u32string decoded = unicode::decode_lossy(text.substr(0, 4));
    if (decoded.empty())
        return false;
    const char32_t first = decoded.front();
    if (first >= U'A' && first <= U'Z')
        return true;
    return first >= 0xC0 && u_isupper(static_cast<UChar32>(first));
}

} // namespace

std::optional<char> single_digit_char(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero")
        return '0';
    const auto value = look_up(ones, word);
    if (value && *value >= 1 && *value <= 9)
        return static_cast<char>('0' + static_cast<int>(*value));
    return std::nullopt;
}

// Afterwards "five and six" looks the same as "five six". A check on where "a" or "and" stands
// must therefore come before this call.
std::vector<std::string> number_words(std::string_view text) {
    std::vector<std::string> words = split_words(lower_case(text));
    std::erase_if(words, [](const std::string &word) { return word == "a" || word == "and"; });
    return words;
}

// "twenty twenty" gives nothing here, though `words_to_number` would make it 40.
std::optional<Int128> one_number_value(std::string_view text) {
    if (!is_one_number(split_words(lower_case(text))))
        return std::nullopt;
    return words_to_number(text);
}

bool is_number_word(std::string_view word) {
    return ones_or_tens(word) || look_up(scales, word) || word == "o" || word == "oh";
}

// The cast loses nothing, as the two tables stop at 90. "oh" and the scale words give nothing.
std::optional<int> small_number_value(std::string_view word) {
    if (const auto value = ones_or_tens(word))
        return static_cast<int>(*value);
    return std::nullopt;
}

bool is_scale_word(std::string_view word) {
    return look_up(scales, word).has_value();
}

// Reads a group and its scale by turns. In "one million two hundred thousand" it takes "one",
// 10^6, "two hundred" and then 10^3, which is smaller and so allowed. "ten thirty" fails because
// "thirty" is no scale.
bool is_one_number(const std::vector<std::string> &words) {
    if (words.empty())
        return false;
    if (is_all_digit_words(words))
        return true;
    Int128 previous_scale = 0;
    std::size_t at = 0;
    while (at < words.size()) {
        if (!read_group(words, at))
            return false;
        if (at == words.size())
            return true;
        // `read_group` has already taken its "hundred", so another one here is an error. Scales
        // must strictly fall: "one thousand two thousand" is refused.
        const auto scale = words[at] == "hundred" ? std::nullopt : look_up(scales, words[at]);
        if (!scale || (previous_scale != 0 && *scale >= previous_scale))
            return false;
        previous_scale = *scale;
        ++at;
        if (at < words.size() && words[at] == "and") {
            ++at;
            // After a scale, "and" may only lead to a last number below a hundred: "two thousand
            // and five" passes, "two thousand and five hundred" has a word left over.
            std::size_t after = at;
            if (!read_below_hundred(words, after) || after != words.size())
                return false;
            return true;
        }
    }
    return true;
}

// `group` holds the part since the last scale, `total` the closed parts. "two hundred five
// thousand thirty" takes `group` through 2, 200 and 205, moves 205000 into `total`, and adds 30 at
// the end for 205030. Neighbouring numbers are not told apart: "twenty thirty" gives 50.
std::optional<Int128> grammatical_words_to_number(const std::vector<std::string> &words) {
    if (words.empty())
        return std::nullopt;
    if (const auto year = year_form(words))
        return year;
    Int128 total = 0;
    Int128 group = 0;
    for (const std::string &word : words) {
        if (const auto small = ones_or_tens(word)) {
            if (!add(group, *small))
                return std::nullopt;
        } else if (word == "hundred") {
            // A bare "hundred" counts as 100, which also covers "a hundred" once the "a" is
            // dropped. The larger scales do the same below.
            group = std::max(group, Int128{1});
            if (!multiply(group, 100))
                return std::nullopt;
        } else if (const auto scale = look_up(scales, word)) {
            Int128 part = std::max(group, Int128{1});
            if (!multiply(part, *scale) || !add(total, part))
                return std::nullopt;
            group = 0;
        } else {
            return std::nullopt;
        }
    }
    if (!add(total, group))
        return std::nullopt;
    return total;
}

std::optional<Int128> words_to_number(std::string_view text) {
    const std::vector<std::string> words = number_words(text);
    if (words.empty())
        return std::nullopt;
    if (is_all_digit_words(words))
        return digit_run(words);
    return grammatical_words_to_number(words);
}

// Without a scale word the groups are written side by side: "twenty one five" gives 21 and 5,
// hence 215, where the ordinary reading gives 26. Fewer than two groups, or a word that fits none,
// goes to the additive reading.
std::optional<Int128> words_to_number_aviation(std::string_view text) {
    const std::vector<std::string> words = number_words(text);
    if (words.empty())
        return std::nullopt;
    if (is_all_digit_words(words))
        return digit_run(words);
    const bool has_scale =
        std::any_of(words.begin(), words.end(), [](const std::string &w) { return look_up(scales, w).has_value(); });
    if (has_scale)
        return grammatical_words_to_number(words);
    const auto groups = aviation_groups(words);
    if (!groups || groups->size() < 2)
        return grammatical_words_to_number(words);
    std::string digits;
    for (Int128 group : *groups)
        digits += to_decimal(group);
    return read_digits(digits);
}

std::optional<std::string> parse_with_reading(std::string_view text, Reading reading) {
    const std::string trimmed = trim(text);
    const std::string lower = lower_case(trimmed);
    if (lower == "zero")
        return trimmed;
    if (lower == "twelve" && is_upper_case_start(trimmed) && trimmed.find(' ') == std::string::npos)
        return trimmed;
    // "and" joins the parts of a number ("one hundred and five"); at either end it joins the number to
    // other words ("chairs and four tables") and is no part of it.
    const std::vector<std::string> words = split_words(lower);
    // This must come before `reading` runs: both readings drop "and" and would take "and four" as
    // 4.
    if (!words.empty() && (words.front() == "and" || words.back() == "and"))
        return std::nullopt;
    std::string_view rest = lower;
    bool negative = false;
    // At most one sign is taken off. A second "minus" stays in `rest`, where the readings find no
    // number.
    for (std::string_view sign : {std::string_view("minus "), std::string_view("negative ")})
        if (starts_with(rest, sign)) {
            rest.remove_prefix(sign.size());
            negative = true;
            break;
        }
    const auto value = reading(rest);
    if (!value)
        return std::nullopt;
    return negative ? "-" + to_decimal(*value) : to_decimal(*value);
}

} // namespace dictel::itn::en::cardinal
