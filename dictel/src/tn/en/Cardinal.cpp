#include "tn/en/Cardinal.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <vector>

namespace dictel::tn::en::cardinal {

namespace {

// "12 500", "1 000 000", "150 000": thousands set apart by blanks, the digits without them. Groups of
// three after a first group of three are numbers side by side ("Rooms 101 102 103") unless a later group
// starts with a zero, which no number of a list does.
std::optional<std::string> blank_grouped(std::string_view number) {
    std::vector<std::string_view> groups;
    for (std::size_t start = 0;;) {
        const std::size_t blank = number.find(' ', start);
        groups.push_back(number.substr(start, blank - start));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    const std::string_view lead = groups.front();
    if (groups.size() < 2 || lead.size() > 3 || !text::all_digits(lead) || lead.front() == '0')
        return std::nullopt;
    bool zero_led = false;
    std::string digits(lead);
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (groups[i].size() != 3 || !text::all_digits(groups[i]))
            return std::nullopt;
        zero_led = zero_led || groups[i].front() == '0';
        digits += groups[i];
    }
    if (lead.size() == 3 && !zero_led)
        return std::nullopt;
    return digits;
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    if (trimmed.empty())
        return std::nullopt;
    const bool negative = trimmed.front() == '-';
    const std::string_view rest = std::string_view(trimmed).substr(negative ? 1 : 0);
    if (rest.find(' ') != std::string_view::npos) {
        const auto digits = blank_grouped(rest);
        const auto value = digits ? read_uint128(*digits) : std::nullopt;
        if (!value)
            return std::nullopt;
        return (negative ? "minus " : "") + number_to_words_and(*value);
    }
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
