#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written dates, decades, business quarters, years with an era and bare years, spoken in lower-case
// words ("january fifth, twenty twenty", "the thirteenth of may twenty twenty", "nineteen nineties");
// the only capitals are the eras "AD" and "BC".
namespace dictel::tn::en::date {

std::optional<std::string> parse(std::string_view text);

// A year as it is spoken: "nineteen oh five", "two thousand five", "twenty ten", "five hundred".
std::string verbalize_year(uint32_t year);

// "January 5, 2020", "5 Jan 2020", "5-Jan-2020": a month and a day in either order, an optional
// four-digit year; a comma in the text is kept before the year.
std::optional<std::string> parse_word_date(std::string_view text);

// Three fields split by two "/", "-" or "." ("01/05/2020", "2020-01-05", "Jan/5/20").
std::optional<std::string> parse_numeric_date(std::string_view text);

// A month name, its abbreviation or "sept", any case, trailing dots allowed: the full lower-case name.
std::optional<std::string> parse_month(std::string_view text);

// A day from 1 to 31, with or without an ordinal ending.
std::optional<uint32_t> parse_day(std::string_view text);

// Two digits ("05" is "zero five", "20" "twenty") or a four-digit year.
std::optional<std::string> parse_year_field(std::string_view text);

// The ordinal of a day, 1 to 31 ("twenty first").
std::string ordinal_word(uint32_t day);

std::optional<std::string> month_num_name(uint32_t month);

// "ninety" -> "nineties", "thousand" -> "thousands"; nothing for words without a decade plural.
std::optional<std::string> pluralize_decade_word(std::string_view word);

// The date, then the year words after ", " (with the comma flag) or a blank.
std::string with_year(std::string_view date, const std::optional<std::string> &year, bool comma);

} // namespace dictel::tn::en::date
