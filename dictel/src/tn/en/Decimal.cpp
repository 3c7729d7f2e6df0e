/*
 * Reads numbers that have a decimal point, a scale such as "million", or both. parse first splits
 * the scale off the end, then sends the rest to with_point or whole, depending on whether it holds
 * a point, and finally adds the scale as it was written. Those two do the checking of the number,
 * so a scale after other words gives nothing.
 */
#include "tn/en/Decimal.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <array>

namespace dictel::tn::en::decimal {

namespace {

// Matched in lower case only. None of these words ends with another one, so their order does not
// affect the result.
constexpr std::array<std::string_view, 6> scale_words = {"billion",     "million",     "trillion",
                                                         "quadrillion", "quintillion", "thousand"};
constexpr std::string_view scale_letters = "BGKMT";

// The number is an owned copy, but the scale is a view into the text given to split_scale, so that
// text must outlive this value.
struct Scaled {
    std::string number;
    std::string_view scale; // empty without a scale
};

// Splits a trailing scale word or letter off; a scale counts only with a number before it.
Scaled split_scale(std::string_view t) {
    for (std::string_view word : scale_words) {
        if (!t.ends_with(word))
            continue;
        // A blank before the word is optional, so "1.5billion" splits like "1.5 billion". With
        // nothing before the word, the text is left whole.
        std::string rest = text::trim_end(t.substr(0, t.size() - word.size()));
        if (!rest.empty())
            return {std::move(rest), t.substr(t.size() - word.size())};
    }
    // A letter, unlike a word, needs a blank before it: "1.5 K" is split, "1.5K" is not.
    if (t.size() >= 2 && scale_letters.find(t.back()) != std::string_view::npos && t[t.size() - 2] == ' ') {
        std::string rest = text::trim_end(t.substr(0, t.size() - 1));
        if (!rest.empty())
            return {std::move(rest), t.substr(t.size() - 1)};
    }
    return {std::string(t), {}};
}

// "38,654": commas between groups of three after a first group of one to three digits.
bool grouped_by_commas(std::string_view integer_part) {
    const std::size_t first = integer_part.find(',');
    if (first == std::string_view::npos || first == 0 || first > 3 || (integer_part.size() - first) % 4 != 0)
        return false;
    // Steps from comma to comma. The length test above makes the rest a multiple of four
    // characters, so each comma has three characters after it: in "38,654" the comma is at 2 and
    // four characters remain.
    for (std::size_t at = first; at < integer_part.size(); at += 4)
        if (integer_part[at] != ',' || !text::all_digits(integer_part.substr(at + 1, 3)))
            return false;
    return text::all_digits(integer_part.substr(0, first));
}

// The number must contain a point; parse makes sure of that. The first point divides it, and a
// second one lands in the fraction, where the digit test refuses it. "-3.14" gives "minus three
// point one four".
std::optional<std::string> with_point(std::string_view number) {
    const std::size_t point = number.find('.');
    const bool negative = point != 0 && number.front() == '-';
    const std::string_view written_integer = number.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    // Commas are removed only when the grouping is right. In "38,65.1" they stay, and the digit
    // test below then fails.
    const std::string ungrouped =
        grouped_by_commas(written_integer) ? text::without(written_integer, ',') : std::string(written_integer);
    const std::string_view integer_part = ungrouped;
    const std::string_view fraction_part = number.substr(point + 1);
    if ((!integer_part.empty() && !text::all_digits(integer_part)) || !text::all_digits(fraction_part))
        return std::nullopt;
    std::string words;
    // Without an integer part no "zero" is added: ".5" is "point five" and "-.5" is "minus point
    // five".
    if (integer_part.empty()) {
        words = "point " + spell_digits(fraction_part);
    } else {
        const auto integer = read_int64(integer_part);
        if (!integer)
            return std::nullopt;
        words = number_to_words(*integer) + " point " + spell_digits(fraction_part);
    }
    return negative ? "minus " + words : words;
}

// For numbers without a point, which parse sends here only when a scale was found. The sign is cut
// off before reading and spoken as "minus".
std::optional<std::string> whole(std::string_view number) {
    const bool negative = !number.empty() && number.front() == '-';
    const auto value = read_int64(number.substr(negative ? 1 : 0));
    if (!value)
        return std::nullopt;
    const std::string words = number_to_words(*value);
    return negative ? "minus " + words : words;
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    if (t.empty())
        return std::nullopt;
    const Scaled scaled = split_scale(t);
    const bool has_point = scaled.number.find('.') != std::string::npos;
    if (!has_point && scaled.scale.empty())
        return std::nullopt; // plain integers are cardinals
    auto words = has_point ? with_point(scaled.number) : whole(scaled.number);
    // The scale is added only to a number that was read, and keeps its written form: "1.5 K" gives
    // "one point five K".
    if (words && !scaled.scale.empty())
        *words += " " + std::string(scaled.scale);
    return words;
}

} // namespace dictel::tn::en::decimal
