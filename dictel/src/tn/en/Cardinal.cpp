#include "tn/en/Cardinal.hpp"

#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>

namespace dictel::tn::en::cardinal {

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    if (trimmed.empty())
        return std::nullopt;
    const bool negative = trimmed.front() == '-';
    const std::string_view rest = std::string_view(trimmed).substr(negative ? 1 : 0);
    const bool digits_and_commas =
        std::all_of(rest.begin(), rest.end(), [](char c) { return text::is_digit(c) || c == ','; });
    if (!digits_and_commas || std::none_of(rest.begin(), rest.end(), text::is_digit))
        return std::nullopt;
    // A comma stands between digit groups; one at either end is the sentence's ("It was 5, then 6").
    if (rest.front() == ',' || rest.back() == ',' || rest.find(",,") != std::string_view::npos)
        return std::nullopt;
    const bool grouped = rest.find(',') != std::string_view::npos;
    const std::string digits = text::without(rest, ',');
    // Codes and identifiers ("007", "12345") are read digit by digit.
    if (!negative && !grouped && digits.size() >= 2 && (digits.front() == '0' || digits.size() >= 5))
        return spell_digits(digits);
    const auto value = read_uint128(digits);
    if (!value)
        return std::nullopt;
    const std::string words = number_to_words_and(*value);
    return negative ? "minus " + words : words;
}

} // namespace dictel::tn::en::cardinal
