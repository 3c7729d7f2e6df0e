#include "itn/en/Decimal.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <array>

namespace dictel::itn::en::decimal {

namespace {

// Tested in this order; an ending needs no word boundary in front of it.
constexpr std::array<std::string_view, 4> large_number_endings = {"trillion", "billion", "million", "thousand"};

// The number in front of a large-number ending counts its units: "two hundred fifty thousand". One of
// a thousand or more holds a scale of its own ("one million two hundred thousand") and is one whole
// number, which the cardinal reading writes; words that name no one number ("twelve twenty") or hold
// a word of the sentence ("a three") count nothing.
constexpr Int128 largest_count_of_units = 999;

std::optional<std::string> value_digits(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value)
        return std::nullopt;
    return to_decimal(*value);
}

// The digits after the point: one digit per digit word, the value's digits for any other word.
std::optional<std::string> fraction_digits(std::string_view words) {
    std::string digits;
    for (const std::string &word : split_words(words)) {
        if (const auto digit = cardinal::single_digit_char(word)) {
            digits.push_back(*digit);
        } else if (const auto value = value_digits(word)) {
            digits += *value;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty())
        return std::nullopt;
    return digits;
}

std::optional<std::string> count_of_units(std::string_view words) {
    const auto value = cardinal::one_number_value(words);
    if (!value || *value > largest_count_of_units)
        return std::nullopt;
    return to_decimal(*value);
}

std::optional<std::string> with_large_number_ending(std::string_view trimmed, std::string_view lower) {
    for (std::string_view ending : large_number_endings) {
        if (!ends_with(lower, ending))
            continue;
        const std::string number_words = trim(lower.substr(0, lower.size() - ending.size()));
        const auto number = number_words.find(" point ") != std::string::npos ? parse_point_decimal(number_words)
                                                                              : count_of_units(number_words);
        if (!number)
            return std::nullopt;
        return *number + " " + typed_suffix(trimmed, ending);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string trimmed = trim(text);
    const std::string lower = lower_case(trimmed);
    if (auto large = with_large_number_ending(trimmed, lower))
        return large;
    return parse_point_decimal(lower);
}

std::optional<std::string> parse_point_decimal(std::string_view text) {
    constexpr std::string_view point = " point ";
    bool negative = false;
    std::string_view rest = text;
    for (std::string_view sign : {std::string_view("minus "), std::string_view("negative ")})
        if (starts_with(rest, sign)) {
            rest.remove_prefix(sign.size());
            negative = true;
            break;
        }

    std::string integer_digits;
    std::string_view fraction_words;
    if (starts_with(rest, "point ")) {
        fraction_words = rest.substr(6);
    } else {
        const std::size_t at = rest.find(point);
        if (at == std::string_view::npos)
            return std::nullopt;
        const std::string_view integer_words = rest.substr(0, at);
        fraction_words = rest.substr(at + point.size());
        if (!integer_words.empty()) {
            const auto integer = value_digits(integer_words);
            if (!integer)
                return std::nullopt;
            integer_digits = *integer;
        }
    }
    const auto fraction = fraction_digits(fraction_words);
    if (!fraction)
        return std::nullopt;
    return (negative ? "-" : "") + integer_digits + "." + *fraction;
}

} // namespace dictel::itn::en::decimal
