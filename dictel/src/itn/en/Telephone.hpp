#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken digits written as codes: telephone numbers grouped with dashes ("five five five one two
// three four" is "555-1234"), "+" country codes, dotted groups ("1.2.3"), social security numbers
// after "ssn", and codes of spelled letters and numbers ("r t x four zero nine zero" is "RTX 4090").
namespace dictel::itn::en::telephone {

std::optional<std::string> parse(std::string_view text);

// A span of a sentence that is all telephone number: seven, ten or eleven digits spoken one by one
// ("five five five one two three four" is "555-1234"), where a digit before "hundred" dials that
// digit and two zeros ("one eight hundred five five five one two one two" is "1 800-555-1212"), with
// an optional "plus" country code.
std::optional<std::string> parse_spoken_number(std::string_view text);

// A telephone number with an optional spoken "plus" country code; expects lower-case trimmed text.
std::optional<std::string> parse_phone_number(std::string_view text);

// The digits of a spoken digit sequence with "double" and "triple"; nothing when no digit results.
// Expects lower-case text.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view letters);

} // namespace dictel::itn::en::telephone
