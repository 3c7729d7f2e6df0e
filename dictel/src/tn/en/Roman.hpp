#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::roman {

// A roman numeral after a word: after a section word ("Chapter IV", "World War II") it is a number,
// "Chapter four"; after a ruler's name a numeral in capitals ranks it ("Henry VIII" is "Henry the
// eighth", "Henry V" "Henry the fifth"); after any other capitalized word a numeral of two or more
// capitals counts ("Level XIV" is "Level fourteen", "Apollo XIII" "Apollo thirteen"). Nothing for any
// other text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::roman
