#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::measure {

// A quantity with a unit: "5 km" is "five kilometers", "60 km/h" "sixty kilometers per hour", "3.5-star"
// "three point five star", "10x20 m2" "ten by twenty square meters". Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

// Two whole numbers with an "x" between them and a square or cubic unit after a blank ("10x20 m2").
std::optional<std::string> parse_dimension(std::string_view text);

} // namespace dictel::tn::en::measure
