#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Spoken dates written out: "first quarter of twenty twenty four" is "Q1 2024", "nineteen eighties"
// is "1980s", "march fifth twenty twenty four" is "march 5 2024". Month names keep their typed case.
namespace dictel::itn::en::date {

std::optional<std::string> parse(std::string_view text);

// A year spoken as two pairs, read only where a word in front calls for a year ("in twenty twenty",
// "since twenty ten"): eleven to twenty, then a number from ten to ninety nine or "oh" and a digit.
// Nothing for anything else ("twenty five" names no year even after "in").
std::optional<std::string> parse_year_after_cue(std::string_view text);

// The month name when the lower-case word is one of the twelve.
std::optional<std::string_view> find_month(std::string_view word);

// The year that spoken words name: "nineteen eighty four", "two thousand and five", "twenty ten".
std::optional<int64_t> parse_year_number(std::string_view text);

// The day of a written ordinal ("5th" is 5): its digits.
std::optional<int64_t> parse_day_of_month(std::string_view ordinal);

} // namespace dictel::itn::en::date
