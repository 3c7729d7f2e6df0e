#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::money {

// An amount after a currency symbol: "$5.50" is "five dollars fifty cents", "€2.5M" "two point five
// million euros", "$20/hr" "twenty dollars per hour". Trailing symbols, currency codes and negative
// amounts give nothing.
std::optional<std::string> parse(std::string_view text);

// A whole amount: "and" before a last group below one hundred ("one thousand and five") and after
// hundreds ("one thousand two hundred and fifty").
std::string amount_words(int64_t n);

} // namespace dictel::tn::en::money
