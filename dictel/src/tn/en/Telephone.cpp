#include "tn/en/Telephone.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>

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

// Brackets only in pairs around an area code, and the number starts with a digit, a "+" or that
// bracket and ends with a digit: a bracket that belongs to the words around it ("555-1234 (home)",
// "(555-123-4567)") is not part of the number.
bool well_bracketed(std::string_view t) {
    bool open = false;
    for (char c : t) {
        if (c == '(') {
            if (open)
                return false;
            open = true;
        } else if (c == ')') {
            if (!open)
                return false;
            open = false;
        }
    }
    const bool starts = text::is_digit(t.front()) || t.front() == '+' || t.front() == '(';
    const bool ends = text::is_digit(t.back());
    return !open && starts && ends;
}

std::optional<std::string> digit_groups(std::string_view t) {
    if (!well_bracketed(t))
        return std::nullopt;
    if (std::count_if(t.begin(), t.end(), text::is_digit) < 7)
        return std::nullopt;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return text::is_digit(c) || is_separator(c) || c == '+'; }))
        return std::nullopt;
    if (std::none_of(t.begin(), t.end(), is_separator))
        return std::nullopt;
    const bool plus = t.front() == '+';
    std::string_view rest = t;
    if (plus) {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1); // the only white space left here is the blank separator
    }
    const std::vector<std::string> groups = split_phone_groups(rest);
    if (groups.empty())
        return std::nullopt;
    // Groups apart by blanks alone are a telephone number only in groups of three digits or more: "7 14
    // 21 28 35 42" is a list of numbers.
    const bool marked = plus || std::any_of(t.begin(), t.end(), [](char c) { return c != ' ' && is_separator(c); });
    if (!marked && std::any_of(groups.begin(), groups.end(), [](const std::string &g) { return g.size() < 3; }))
        return std::nullopt;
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
    return digit_groups(t);
}

} // namespace dictel::tn::en::telephone
