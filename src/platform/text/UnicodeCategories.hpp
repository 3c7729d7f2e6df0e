#pragma once

#include <string>
#include <string_view>

namespace sonvale::platform::text {

// Character-category tests on UTF-8 text, independent of the process locale (case mapping is in
// Unicode.hpp). Invalid UTF-8 sequences count as neither punctuation, symbol nor letter.

// General category P* (connector, dash, open, close, initial, final, other punctuation).
bool isPunctuationScalar(char32_t scalar);
// General category S* (math, currency, modifier, other symbol).
bool isSymbolScalar(char32_t scalar);
// General categories L (letters), M (marks) or N (numbers: Nd, Nl, No).
bool isAlphanumericScalar(char32_t scalar);
// General categories Mn, Mc or Me.
bool isCombiningMarkScalar(char32_t scalar);
// General categories Sm (math symbol) or Sc (currency symbol).
bool isMathOrCurrencySymbolScalar(char32_t scalar);
// The scalar has the Unicode Emoji or Emoji_Presentation property (this includes "#", "*" and the
// digits, which may start a keycap sequence).
bool isEmojiScalar(char32_t scalar);
// True when the text is non-empty and every scalar is punctuation or a symbol.
bool isPunctuationOrSymbolsOnly(std::string_view utf8);

// The text without leading and trailing punctuation scalars and blanks (tab and space separators).
std::string trimmedPunctuationAndBlanks(std::string_view utf8);

// True when the text's first scalar is alphabetic; false for empty text.
bool startsWithLetter(std::string_view utf8);

// True when the two texts are canonically equivalent (their composed forms are equal bytes).
bool canonicallyEqual(std::string_view left, std::string_view right);

} // namespace sonvale::platform::text
