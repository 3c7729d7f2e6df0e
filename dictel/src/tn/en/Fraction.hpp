#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::fraction {

// One fraction "N/D" (the denominator may carry an ordinal suffix, "1/8th"): "one half", "three
// quarters", "five eighths", "seven over one". `mixed` marks the fraction part of a mixed number,
// where one half is "a half".
std::optional<std::string> parse_simple(std::string_view text, bool mixed);

// A fraction or a mixed number ("1 1/2" is "one and a half"); blanks next to the slash are ignored.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::fraction
