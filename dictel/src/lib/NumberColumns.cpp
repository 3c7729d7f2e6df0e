#include "lib/NumberColumns.hpp"

#include "lib/TelephoneWords.hpp"
#include "lib/Unicode.hpp"

#include <algorithm>
#include <initializer_list>

namespace dictel::number_columns {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool groups_digits(char32_t c) {
    return c == U' ' || c == U'\u00a0' || c == U'\u202f' || c == U'\u2007' || c == U'\u2009';
}

// One blank, a no-break space (U+00A0, U+202F, U+2007) or a thin space (U+2009): the white space that
// groups the digits of a number.
bool groups_digits(std::string_view white_space) {
    const std::u32string characters = unicode::decode_lossy(white_space);
    return characters.size() == 1 && groups_digits(characters.front());
}

// "500", "$5", "€3", "-3", "+4": a digit, or a sign or currency symbol right before one.
bool starts_number(std::string_view word) {
    if (word.empty())
        return false;
    if (is_ascii_digit(word.front()))
        return true;
    for (std::string_view sign : {"$", "-", "+", "\u20ac", "\u00a3", "\u00a5", "\u2212"})
        if (word.starts_with(sign))
            return word.size() > sign.size() && is_ascii_digit(word[sign.size()]);
    return false;
}

// "12", "40%", "Totals:": the end of a number or a label before a cell.
bool ends_number_or_label(std::string_view word) {
    return !word.empty() && (is_ascii_digit(word.back()) || word.back() == '%' || word.back() == ':');
}

bool has_sizes(const std::vector<std::string_view> &groups, std::initializer_list<std::size_t> sizes) {
    return std::equal(groups.begin(), groups.end(), sizes.begin(), sizes.end(),
                      [](std::string_view group, std::size_t size) { return group.size() == size; });
}

// The groups of a line's or a card's number that every language reads as one after a telephone word:
// "555 1234", "867 418 8614", "9123 4567", "138 1234 5678", "55 1234 5678", "4111 1111 1111 1111". Other
// groups, even after a telephone word, are no number a reader says digit by digit, and read together
// they would join into amounts never written ("44 311" as forty four thousand, "1 800 555" in French).
bool has_number_shape(const std::vector<std::string_view> &groups) {
    return has_sizes(groups, {3, 4}) || has_sizes(groups, {3, 3, 4}) || has_sizes(groups, {4, 4}) ||
           has_sizes(groups, {3, 4, 4}) || has_sizes(groups, {2, 4, 4}) || has_sizes(groups, {4, 4, 4, 4});
}

// Whether `groups` after a country code are a line's number: of a line's shape, or of the shapes a
// number takes after a code and nowhere else ("+33 1 23 45 67 89", "+61 2 9876 5432").
bool follows_country_code(const std::vector<std::string_view> &groups) {
    return has_number_shape(groups) || has_sizes(groups, {1, 2, 2, 2, 2}) || has_sizes(groups, {1, 4, 4});
}

// Whether a "+" leads `groups` as a country code's. After a table row's label only a country code's one
// to three digits before a line's number tell a number from a row whose first cell is signed ("Contact:
// +1  555  123  4567", "Contact:  +33  1  23  45  67  89"; "Sales +6547  2885  8367" and "Errors:  +43
// 88  5210" are rows).
bool starts_with_country_code(const std::vector<std::string_view> &groups, Before before) {
    if (groups.front().front() != '+')
        return false;
    constexpr std::size_t kLongestCountryCode = 3;
    return before != Before::label ||
           (groups.front().size() - 1 <= kLongestCountryCode &&
            follows_country_code(std::vector<std::string_view>(groups.begin() + 1, groups.end())));
}

// The marks that close a clause or a sentence, ASCII and of the scripts written without blanks ("5678。").
std::string_view without_closing_marks(std::string_view word) {
    for (bool found = true; found;) {
        found = false;
        for (std::string_view mark : {".", ",", ";", ":", "!", "?", "\u3002", "\u3001", "\uff0c", "\uff1b",
                                      "\uff1a", "\uff01", "\uff1f"})
            if (word.ends_with(mark)) {
                word.remove_suffix(mark.size());
                found = true;
            }
    }
    return word;
}

} // namespace

bool parts_readings(std::string_view before, std::string_view white_space, std::string_view after) {
    if (white_space.empty() || groups_digits(white_space) || !starts_number(after))
        return false;
    // A tab sets a number in a cell of its own after anything ("Tea\t$2.50"); blanks in a row may be a
    // slip inside a phrase ("in  2019"), so they part only numbers or a label from its number.
    return white_space.find('\t') != std::string_view::npos || ends_number_or_label(before);
}

bool is_digit_group(std::string_view word) {
    std::string_view digits = without_closing_marks(word);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit);
}

bool ends_group_run(std::string_view word) {
    return without_closing_marks(word).size() != word.size();
}

bool keeps_digit_groups_together(std::string_view white_space) {
    const std::u32string characters = unicode::decode_lossy(white_space);
    return !characters.empty() &&
           std::all_of(characters.begin(), characters.end(), [](char32_t c) { return groups_digits(c); });
}

Before what_stands_before(const std::vector<std::string_view> &words_before, bool opens_sentence) {
    if (telephone_words::names_digit_groups(words_before))
        return Before::telephone_word;
    return opens_sentence || words_before.empty() ? Before::nothing : Before::label;
}

bool is_one_number_of_groups(std::vector<std::string_view> groups, Before before) {
    if (groups.size() < 2 || groups.size() > kLongestGroupRun ||
        !std::all_of(groups.begin(), groups.end(), is_digit_group))
        return false;
    groups.back() = without_closing_marks(groups.back());
    const auto starts_with = [](char c) { return [c](std::string_view group) { return group.front() == c; }; };
    // Only a country code takes a "+"; one further on starts a number of its own ("12  +44").
    if (std::any_of(groups.begin() + 1, groups.end(), starts_with('+')))
        return false;
    std::size_t digits = 0;
    for (std::string_view group : groups)
        digits += static_cast<std::size_t>(std::count_if(group.begin(), group.end(), is_ascii_digit));
    if (digits < 7)
        return false;
    const bool trunk = groups.front().size() > 1 && groups.front().front() == '0';
    return (before == Before::telephone_word && has_number_shape(groups)) || trunk ||
           starts_with_country_code(groups, before) || std::any_of(groups.begin() + 1, groups.end(), starts_with('0'));
}

bool has_line_shape(std::vector<std::string_view> groups) {
    if (groups.empty())
        return false;
    groups.back() = without_closing_marks(groups.back());
    return has_number_shape(groups);
}

bool is_one_number_only_after_telephone_word(std::vector<std::string_view> groups) {
    if (groups.empty())
        return false;
    groups.back() = without_closing_marks(groups.back());
    return has_sizes(groups, {3, 3, 4});
}

} // namespace dictel::number_columns
