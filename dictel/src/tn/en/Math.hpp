#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::math {

// A simple equation of whole numbers, ASCII words and the operators = + - * / ("2+2=4" is "two plus
// two equals four"). Nothing without "=" or with any other token.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::math
