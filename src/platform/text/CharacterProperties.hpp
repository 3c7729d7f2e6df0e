#pragma once

#include <string>
#include <string_view>

namespace sonvale::platform::text {

// Properties of one character, given as the UTF-8 of a grapheme cluster (as `characters` returns them).
// A cluster is judged by its first scalar, as the platform's character type does; the empty text has
// none of the properties.
bool isLetter(std::string_view character);
// A character with a numeric value: digits, but also other number forms such as "½" or "Ⅻ".
bool isNumber(std::string_view character);
// An upper-case character: a single upper-case scalar, or a cluster that upper-casing leaves unchanged
// while lower-casing changes it (with the full mappings of Unicode.hpp).
bool isUppercase(std::string_view character);
// A lower-case character: a single lower-case scalar, or a cluster that lower-casing leaves unchanged
// while upper-casing changes it.
bool isLowercase(std::string_view character);

// False when text made of such scalars is already composed whatever surrounds it inside the text:
// the scalar is a starter (combining class 0) that composition keeps as it is. True for combining
// marks, the Hangul vowel and trailing jamo and the scalars that composition replaces.
bool mayChangeUnderComposition(char32_t scalar);

// Replaces every run of white space (the regular expression "\s+": tabs, line ends, spaces and the other
// Unicode white space) with `replacement`.
std::string replacingWhitespaceRuns(std::string_view utf8, std::string_view replacement);

} // namespace sonvale::platform::text
