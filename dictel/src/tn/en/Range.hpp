#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::range {

// Two quantities joined by "-", "+" or "x", each side read by the parser of its kind ("5-10 kg" is
// "five to ten kilograms", "$5-$10" "five dollars to ten dollars", "2+3" "two plus three", "5-10"
// "five - ten"), or a date after "mid-". Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::range
