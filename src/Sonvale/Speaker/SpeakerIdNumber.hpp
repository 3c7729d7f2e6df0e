#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonvale {

// The value of a speaker id written as a decimal integer: an optional "+" or "-" and one or more ASCII
// digits, nothing else, inside the 64-bit signed range. None for any other text (" 5", "5a", "", a UUID).
std::optional<std::int64_t> speakerIdNumber(std::string_view id);

} // namespace sonvale
