#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::roman {

// A roman numeral after a word: after a section word ("Chapter IV", "World War II") it is a number,
// "Chapter four"; after a capitalized word, a numeral of two or more capitals counts a thing ("Level
// XIV" is "Level fourteen") or ranks a name ("Henry VIII" is "Henry the eighth"). Nothing for any other
// text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::roman
