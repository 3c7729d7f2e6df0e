#include "lib/NumberColumns.hpp"

#include "lib/Unicode.hpp"

namespace dictel::number_columns {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// One blank, a no-break space (U+00A0, U+202F, U+2007) or a thin space (U+2009): the white space that
// groups the digits of a number.
bool groups_digits(std::string_view white_space) {
    const std::u32string characters = unicode::decode_lossy(white_space);
    if (characters.size() != 1)
        return false;
    const char32_t c = characters.front();
    return c == U' ' || c == U'\u00a0' || c == U'\u202f' || c == U'\u2007' || c == U'\u2009';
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

} // namespace

bool parts_readings(std::string_view before, std::string_view white_space, std::string_view after) {
    if (white_space.empty() || groups_digits(white_space) || !starts_number(after))
        return false;
    // A tab sets a number in a cell of its own after anything ("Tea\t$2.50"); blanks in a row may be a
    // slip inside a phrase ("in  2019"), so they part only numbers or a label from its number.
    return white_space.find('\t') != std::string_view::npos || ends_number_or_label(before);
}

} // namespace dictel::number_columns
