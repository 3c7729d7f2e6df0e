#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken fractions whose last word is a denominator: "three quarters" is "3/4", "one and a half"
// is "1 1/2".
namespace dictel::itn::en::fraction {

std::optional<std::string> parse(std::string_view text);

} // namespace dictel::itn::en::fraction
