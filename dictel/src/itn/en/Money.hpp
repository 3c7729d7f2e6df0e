#pragma once

#include "itn/en/Words.hpp"

#include <optional>
#include <string>
#include <string_view>

// Spoken amounts of money written with their currency: "five dollars and fifty cents" is "$5.50",
// "two million dollars" is "$2 million", "three billion yen" is "¥3 billion".
namespace dictel::itn::en::money {

std::optional<std::string> parse(std::string_view text);

// A whole-dollar count: "twenty five hundred" is 2500 (a count of hundreds below one hundred), "five
// fifty" is 550, else the cardinal value.
std::optional<Int128> parse_money_number(std::string_view text);

// The digits of digit words read one by one ("zero five" is "05"); nothing when any word is no
// digit word or there is none.
std::optional<std::string> parse_decimal_digits(std::string_view text);

} // namespace dictel::itn::en::money
