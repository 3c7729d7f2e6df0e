#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::text {

// User-perceived characters (extended grapheme clusters) of UTF-8 text, each in its canonically
// composed form, so that two characters are equal exactly when their strings are: "é" written as one
// code point and as "e" with a combining accent give the same element. Invalid UTF-8 is repaired with
// U+FFFD.
std::vector<std::string> characters(std::string_view utf8);

// The same characters as they stand in the text, without composing them: views into `utf8`, which
// together cover it exactly. Invalid UTF-8 stays as it is, each bad sequence a character of its own.
std::vector<std::string_view> characterViews(std::string_view utf8);

// The Unicode scalar values of UTF-8 text; each invalid sequence becomes U+FFFD.
std::u32string unicodeScalars(std::string_view utf8);

// The text with each invalid UTF-8 sequence replaced by U+FFFD; valid text comes back unchanged.
std::string repairedUtf8(std::string_view bytes);

// The text without leading and trailing blanks: tabs and space separators (U+0020, U+00A0, U+3000...).
std::string trimmedBlanks(std::string_view utf8);
// The same, also trimming line ends and the other vertical separators (U+000A...U+000D, U+0085,
// U+2028, U+2029).
std::string trimmedBlanksAndLineEnds(std::string_view utf8);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

} // namespace sonvale::platform::text
