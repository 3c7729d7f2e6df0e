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

// The user-perceived characters of UTF-8 text exactly as written (no normalization), so that joining
// them gives the text back. Invalid UTF-8 is repaired with U+FFFD.
std::vector<std::string> charactersAsWritten(std::string_view utf8);
// Each Unicode scalar of UTF-8 text as its own UTF-8 text; each invalid sequence becomes U+FFFD.
std::vector<std::string> scalarsAsWritten(std::string_view utf8);

// The canonically composed form (NFC) of UTF-8 text: two texts are canonically equivalent exactly when
// their composed forms are equal bytes. Invalid UTF-8 is repaired with U+FFFD first.
std::string canonicallyComposed(std::string_view utf8);

// True when the character's first scalar has the Unicode White_Space property (blanks and line ends);
// false for empty text.
bool isWhiteSpaceCharacter(std::string_view character);

} // namespace sonvale::platform::text

namespace sonvale::platform::text {

// Full Unicode lower-casing of UTF-8 text in the root locale ("Straße" stays "straße", "ΑΣ" becomes
// "ας"). Invalid UTF-8 is repaired with U+FFFD first.
std::string lowercased(std::string_view utf8);
// Full Unicode upper-casing of UTF-8 text in the root locale ("ß" becomes "SS").
std::string uppercased(std::string_view utf8);
// The compatibility decomposition (NFKD) of UTF-8 text: "é" becomes "e" and U+0301, "ﬁ" becomes "fi".
std::string compatibilityDecomposed(std::string_view utf8);

// True for a word character in the sense of Unicode regular expressions ("\w"): alphabetic, marks,
// decimal digits, connector punctuation, and the joiners U+200C and U+200D.
bool isWordScalar(char32_t scalar) noexcept;
// True for a scalar with the Unicode White_Space property ("\s").
bool isWhiteSpaceScalar(char32_t scalar) noexcept;
// True for a lower-case letter (general category Ll).
bool isLowercaseLetter(char32_t scalar) noexcept;

} // namespace sonvale::platform::text
