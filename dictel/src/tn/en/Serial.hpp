#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::serial {

// Model, part, flight and seat numbers: letter runs as written, digit runs as numbers or digit by
// digit, symbols by name, "-" and "/" kept ("R2-D2" is "R two-D two", "X100" "X one hundred", "5/h"
// "five per H"). Nothing for other texts and for capitals ending in 0, 1 or 2 ("CO2").
std::optional<std::string> parse(std::string_view text);

// Appends the words of one stretch between separators; false on a character it does not know or a
// number too large to read.
bool render_segment(std::u32string_view segment, std::string &output);

} // namespace dictel::tn::en::serial
