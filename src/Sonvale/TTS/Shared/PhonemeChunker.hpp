#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonvale::PhonemeChunker {

// A set of characters, each one user-perceived character as UTF-8 text.
using CharacterSet = std::unordered_set<std::string>;

// "," "." ";" ":" "!" "?", the horizontal ellipsis and the em dash; made once per process.
const CharacterSet &defaultBoundaryPunctuation();

// Cuts `text` into pieces of at most `maxLength` units, in order, each trimmed of white space and line
// ends; only white space is lost between them. A unit is a Unicode scalar when `countsUnicodeScalars`,
// else a character. A piece ends, where it can, just after the last white space or boundary character
// of its window (never at the window's first unit); otherwise it is cut hard after `maxLength` units.
// Characters compare by canonical equivalence. Throws std::invalid_argument when `maxLength` is below 1.
std::vector<std::string> chunk(std::string_view text, int maxLength, const CharacterSet &boundaryPunctuation,
                               bool countsUnicodeScalars);

} // namespace sonvale::PhonemeChunker
