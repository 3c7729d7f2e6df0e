#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Spoken measures written as a number and a unit symbol: "five kilometers" is "5 km", "sixty
// kilometers per hour" is "60 km/h", "two cubic feet" is "2 ft³".
namespace dictel::itn::en::measure {

struct UnitMapping {
    std::string_view spoken; // begins with a blank, so it matches at a word boundary
    std::string_view symbol;
};

std::optional<std::string> parse(std::string_view text);

// A number followed by one unit: the written number (with "-" for "minus ") and the unit symbol.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);

// The symbol of one spoken unit, singular or plural.
std::optional<std::string> get_unit_symbol(std::string_view text);

// The unit table in the order it is searched: where keys overlap, the earlier one wins.
const std::vector<UnitMapping> &get_unit_mappings();

} // namespace dictel::itn::en::measure
