#include "Sonvale/Speaker/SpeakerIdNumber.hpp"

#include <algorithm>
#include <charconv>

namespace sonvale {

std::optional<std::int64_t> speakerIdNumber(std::string_view id) {
    std::string_view digits = id;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus sign itself but not a plus sign, hence the split.
    const std::string_view number = id.front() == '-' ? id : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

} // namespace sonvale
