#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::decimal {

// Numbers with a decimal point ("-3.14", ".5"), optionally followed by a scale word ("1.5 billion",
// "2 million") or, after a blank, an upper-case scale letter ("1.5 K"), which is kept as written.
// Nothing for plain integers and any other text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::decimal
