#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::roman {

// A roman numeral after a word: after a section word ("Chapter IV") it is a number, "Chapter four";
// after a capitalized word ("Level XIV") a numeral of two or more letters is an ordinal, "Level
// fourteenth". Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::roman
