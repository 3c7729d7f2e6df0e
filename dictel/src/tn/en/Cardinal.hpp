#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::cardinal {

// Whole numbers with an optional leading minus and digit-group commas ("-1,234"), in words with
// "and"; unsigned digit strings of five or more digits, or with a leading zero, digit by digit.
// Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::cardinal
