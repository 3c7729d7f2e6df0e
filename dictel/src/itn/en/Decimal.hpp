#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken decimal numbers ("three point one four" is "3.14") and numbers followed by a large-number
// word ("two point five million" is "2.5 million").
namespace dictel::itn::en::decimal {

// Trims and lower-cases the text itself; the large-number word keeps its typed case.
std::optional<std::string> parse(std::string_view text);

// The core reader of "<integer words> point <digit words>" with an optional "minus "/"negative "
// sign; expects trimmed lower-case text.
std::optional<std::string> parse_point_decimal(std::string_view text);

} // namespace dictel::itn::en::decimal
