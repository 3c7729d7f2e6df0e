#include "tn/en/Telephone.hpp"

#include "lib/TelephoneWords.hpp"
#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace dictel::tn::en::telephone {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.';
}

std::vector<std::string_view> split_at_dashes(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// "1-800-CALL-NOW": digit parts as numbers, capital words as written.
std::optional<std::string> letter_words(std::string_view t) {
    const std::vector<std::string_view> parts = split_at_dashes(t);
    if (parts.size() < 3 || std::any_of(t.begin(), t.end(), text::is_lower))
        return std::nullopt;
    bool has_digits = false;
    bool has_letters = false;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        if (text::all_digits(part)) {
            const auto value = read_int64(part);
            if (!value)
                return std::nullopt;
            out += number_to_words(*value) + (last ? "" : ", ");
            has_digits = true;
        } else if (!part.empty() && std::all_of(part.begin(), part.end(), text::is_letter)) {
            out += std::string(part) + (last ? "" : " ");
            has_letters = true;
        } else {
            return std::nullopt;
        }
    }
    if (!has_digits || !has_letters)
        return std::nullopt;
    return out;
}

// Without a "+", the rest of the text; with one, the rest after it and the blanks that follow it.
std::string_view after_plus(std::string_view t) {
    if (t.front() != '+')
        return t;
    t.remove_prefix(1);
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1); // the only white space left here is the blank separator
    return t;
}

// A bracket belongs to the number only around its area code: "(" first, or after the country code of a
// number that starts with "+", and its ")" right after the digits of that group ("(555) 123-4567", "+1
// (555) 100-2000"). Any other bracket belongs to the words around the number ("(555-123-4567)",
// "555-1234 (home)").
bool brackets_fit(std::string_view t, std::string_view rest) {
    const std::size_t open = rest.find('(');
    const std::size_t close = rest.find(')');
    if (open == std::string_view::npos && close == std::string_view::npos)
        return true;
    if (std::count(rest.begin(), rest.end(), '(') != 1 || std::count(rest.begin(), rest.end(), ')') != 1 ||
        close < open + 2 || !text::all_digits(rest.substr(open + 1, close - open - 1)))
        return false;
    const std::string_view before = rest.substr(0, open);
    const std::size_t code_end = before.find_first_not_of("0123456789");
    const bool after_country_code = t.front() == '+' && code_end != 0 && code_end != std::string_view::npos &&
                                    before.find_first_not_of(' ', code_end) == std::string_view::npos;
    return before.empty() || after_country_code;
}

bool has_group_sizes(const std::vector<std::string> &groups, std::initializer_list<std::size_t> sizes) {
    return std::equal(groups.begin(), groups.end(), sizes.begin(), sizes.end(),
                      [](const std::string &group, std::size_t size) { return group.size() == size; });
}

// 1000 to 2099: a group of four digits that would read as a year.
bool is_year_group(const std::string &group) {
    return group.size() == 4 && (group.front() == '1' || group.compare(0, 2, "20") == 0);
}

// Groups of four digits apart by blanks alone name a line or a card (9123 4567, 138 1234 5678, 4111 1111
// 1111 1111). Round numbers and years in a row ("1990 2000", "1995 1996 1997 1998") are counted, and groups
// after a number with a dash or a bracket ("555-1234 2024", "(1234) 5678") are numbers of their own.
bool groups_of_four_fit(std::string_view rest, const std::vector<std::string> &groups) {
    if (rest.find_first_not_of("0123456789 ") != std::string_view::npos)
        return false;
    const bool all_round =
        std::all_of(groups.begin(), groups.end(), [](const std::string &group) { return group.back() == '0'; });
    // The sentence reader offers a list of years two groups at a time, so two years are years already.
    if (std::all_of(groups.begin(), groups.end(), is_year_group))
        return false;
    return !all_round && (has_group_sizes(groups, {4, 4}) || has_group_sizes(groups, {3, 4, 4}) ||
                          has_group_sizes(groups, {2, 4, 4}) || has_group_sizes(groups, {4, 4, 4, 4}));
}

// Groups that blanks set apart are a telephone number only in its shape: 555 1234, 555 123 4567,
// 1 800 555 1212, (555) 1234567, groups of four, or after a trunk prefix (020 7946 0958). Otherwise they
// are a list of numbers, "Years 1990 2000 2010" or "555-123-4567 7 14 21". After a country code any
// grouping is a telephone number.
bool blanks_fit(std::string_view t, std::string_view rest, const std::vector<std::string> &groups) {
    if (t.front() == '+' || rest.find(' ') == std::string_view::npos)
        return true;
    const bool trunk_prefix = groups.front().size() > 1 && groups.front().front() == '0';
    const bool bracketed_area_code = rest.front() == '(';
    return trunk_prefix || has_group_sizes(groups, {3, 4}) || has_group_sizes(groups, {3, 3, 4}) ||
           has_group_sizes(groups, {1, 3, 3, 4}) || (bracketed_area_code && has_group_sizes(groups, {3, 7})) ||
           groups_of_four_fit(rest, groups);
}

// Digits with one point between them and no other mark are a decimal ("12345.67").
bool is_decimal(std::string_view t) {
    const std::size_t point = t.find('.');
    return point != std::string_view::npos && t.find('.', point + 1) == std::string_view::npos &&
           text::all_digits(t.substr(0, point)) && text::all_digits(t.substr(point + 1));
}

// The number starts with a digit, a "+" or its area code's bracket, and ends with a digit: a sign or a
// mark at either end belongs to the words around it ("-5551234", "555-1234-").
bool ends_fit(std::string_view t) {
    return (text::is_digit(t.front()) || t.front() == '+' || t.front() == '(') && text::is_digit(t.back());
}

std::optional<std::string> digit_groups(std::string_view t) {
    if (std::count_if(t.begin(), t.end(), text::is_digit) < 7 || !ends_fit(t) || is_decimal(t))
        return std::nullopt;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return text::is_digit(c) || is_separator(c) || c == '+'; }))
        return std::nullopt;
    if (std::none_of(t.begin(), t.end(), is_separator))
        return std::nullopt;
    const std::string_view rest = after_plus(t);
    if (!brackets_fit(t, rest))
        return std::nullopt;
    const std::vector<std::string> groups = split_phone_groups(rest);
    if (groups.empty() || !blanks_fit(t, rest, groups))
        return std::nullopt;
    const bool plus = t.front() == '+';
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            out += ", ";
        if (i == 0 && plus)
            out += "plus ";
        out += spell_digit_group(groups[i]);
    }
    return out;
}

// The length of the words before the digits of `t` when they introduce a number ("Call us on 1800 1234",
// "Phone: 1999 2001", "Our number is" from "number"), else 0. "Line 2019 2020 shows" and "the call on
// 2019 2020 budgets" name no number.
std::size_t label_length(std::string_view t) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < t.size() && !text::is_digit(t[at])) {
        const std::size_t blank = t.find(' ', at);
        if (blank == std::string_view::npos)
            return 0;
        words.push_back(t.substr(at, blank - at));
        at = blank + 1;
    }
    return telephone_words::is_introduction(words, telephone_words::spaced("en")) ? at : 0;
}

// "Card 2019 2020", "Phone: 1999 2001", "Call us on 1800 1234": after a telephone word or a label that
// names a code, groups of four digits apart by single blanks that would each read as a year are that
// number, read digit by digit. Other groups are read as the number's own shape says ("Call 0171 1234
// 567" is one number, not a code and a count).
std::optional<std::string> labelled_code(std::string_view t) {
    const std::size_t label = label_length(t);
    if (label == 0)
        return std::nullopt;
    const std::string_view written_label = t.substr(0, label - 1);
    const std::string_view rest = t.substr(label);
    if (rest.find_first_not_of("0123456789 ") != std::string_view::npos || rest.find("  ") != std::string_view::npos)
        return std::nullopt;
    const std::vector<std::string> groups = split_phone_groups(rest);
    if (groups.size() < 2 || !std::all_of(groups.begin(), groups.end(), is_year_group))
        return std::nullopt;
    std::string out(written_label);
    for (std::size_t i = 0; i < groups.size(); ++i)
        out += (i == 0 ? " " : ", ") + spell_digit_group(groups[i]);
    return out;
}

} // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string group;
    for (char c : text) {
        if (text::is_digit(c)) {
            group += c;
        } else if (is_separator(c) && !group.empty()) {
            groups.push_back(std::move(group));
            group.clear();
        }
    }
    if (!group.empty())
        groups.push_back(std::move(group));
    return groups;
}

std::string spell_digit_group(std::string_view group) {
    return spell_digits(group);
}

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    if (t.empty())
        return std::nullopt;
    if (t.find('-') != std::string::npos)
        if (auto spoken = letter_words(t))
            return spoken;
    if (auto code = labelled_code(t))
        return code;
    return digit_groups(t);
}

} // namespace dictel::tn::en::telephone
