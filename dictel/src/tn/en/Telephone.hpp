#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dictel::tn::en::telephone {

// Telephone numbers: digit groups read digit by digit, group by group ("(555) 123-4567" is "five five
// five, one two three, four five six seven"; a leading "+" is "plus"), or numbers with capital letter
// words ("1-800-CALL-NOW" is "one, eight hundred, CALL NOW"). Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

// The runs of digits between separators (blank, parentheses, "-", "."); other characters are skipped.
std::vector<std::string> split_phone_groups(std::string_view text);

// The digit words of the group's digits.
std::string spell_digit_group(std::string_view group);

} // namespace dictel::tn::en::telephone
