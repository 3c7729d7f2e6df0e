#pragma once

#include "tn/en/Integers.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// English number words: lower case, one blank between words, no hyphens or commas.
namespace dictel::tn::en {

// The word of every ASCII digit of the text, in order; other characters are skipped.
std::string spell_digits(std::string_view text);

// One group below two thousand ("fifteen hundred" for 1500); empty for 0. Larger values are read as
// whole numbers.
std::string chunk_to_words(uint32_t n);

// A whole number without "and" over the whole signed 64-bit range, "minus" before negative values.
std::string number_to_words(int64_t n);

// A whole number with "and" after the hundreds of the last group below one thousand when a rest
// follows them ("one hundred and five"). From ten hundred quintillion up the count of quintillions
// is a group of its own ("two thousand quintillion").
std::string number_to_words_and(uint128 n);

} // namespace dictel::tn::en
