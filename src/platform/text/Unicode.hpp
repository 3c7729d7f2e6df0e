#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::text {

// User-perceived characters (extended grapheme clusters) of UTF-8 text, each in its canonically
// composed form, so that two characters are equal exactly when their strings are: "é" written as one
// code point and as "e" with a combining accent give the same element. Invalid UTF-8 is repaired with
// U+FFFD.
std::vector<std::string> characters(std::string_view utf8);

// Byte offsets at which the user-perceived characters of UTF-8 text start, in order; the text's own
// slices between them are its characters, unnormalized. Empty text has none. An invalid UTF-8 sequence
// counts like the U+FFFD it stands for.
std::vector<size_t> characterOffsets(std::string_view utf8);

// The last user-perceived character of UTF-8 text, as a slice of it; empty for empty text.
std::string_view lastCharacter(std::string_view utf8);

// The canonically composed form (NFC) of UTF-8 text: two texts are canonically equivalent exactly when
// their composed forms are equal bytes. Invalid UTF-8 is repaired with U+FFFD first.
std::string canonicallyComposed(std::string_view utf8);

// True when a character (as returned above) is whitespace: its first scalar has the Unicode
// White_Space property (blanks, tabs, line ends, U+0085, U+2028...). A combining mark on a blank does
// not change that.
bool isWhitespace(std::string_view character);

// The same characters as they stand in the text, without composing them: views into `utf8`, which
// together cover it exactly. Invalid UTF-8 stays as it is, each bad sequence a character of its own.
std::vector<std::string_view> characterViews(std::string_view utf8);

// A blank: a tab or a space separator (general category Zs).
bool isBlank(char32_t scalar);

// The text without its leading and trailing scalars for which `trims` is true; an invalid UTF-8 sequence
// stops the trimming.
std::string trimmedScalars(std::string_view utf8, bool (*trims)(char32_t scalar));

// The Unicode scalar values of UTF-8 text; each invalid sequence becomes U+FFFD.
std::u32string unicodeScalars(std::string_view utf8);
// UTF-8 text of Unicode scalar values; a value that is no scalar (a surrogate, beyond U+10FFFF) becomes
// U+FFFD.
std::string utf8FromScalars(std::u32string_view scalars);
// One scalar as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
std::string utf8FromScalar(char32_t scalar);

// The text with each invalid UTF-8 sequence replaced by U+FFFD; valid text comes back unchanged.
std::string repairedUtf8(std::string_view bytes);

// The text without leading and trailing blanks: tabs and space separators (U+0020, U+00A0, U+3000...).
std::string trimmedBlanks(std::string_view utf8);
// The same, also trimming line ends and the other vertical separators (U+000A...U+000D, U+0085,
// U+2028, U+2029).
std::string trimmedBlanksAndLineEnds(std::string_view utf8);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The first ill-formed part of bytes read as UTF-8: where it starts and how many bytes it spans (a lead
// byte with the continuation bytes that still fit it before the sequence breaks, or one stray byte).
struct Utf8Fault {
    std::size_t offset;
    std::size_t length;
};
// The first ill-formed part, or none when the bytes are well-formed UTF-8. Overlong forms, encoded
// surrogates and values past U+10FFFF are ill-formed.
std::optional<Utf8Fault> firstUtf8Fault(std::string_view bytes);

// The user-perceived characters of UTF-8 text exactly as written (no normalization), so that joining
// them gives the text back. Invalid UTF-8 is repaired with U+FFFD.
std::vector<std::string> charactersAsWritten(std::string_view utf8);
// Each Unicode scalar of UTF-8 text as its own UTF-8 text; each invalid sequence becomes U+FFFD.
std::vector<std::string> scalarsAsWritten(std::string_view utf8);

// ---- Normalization forms (invalid UTF-8 is repaired with U+FFFD first)

// The canonically decomposed form (NFD).
std::string canonicallyDecomposed(std::string_view utf8);
// The compatibility composed form (NFKC): full-width digits become ASCII digits, "ǅ" becomes "Dž".
std::string compatibilityComposed(std::string_view utf8);
// The compatibility decomposition (NFKD): "é" becomes "e" and U+0301, "ﬁ" becomes "fi".
std::string compatibilityDecomposed(std::string_view utf8);

// ---- Case mapping: full mappings of the root locale, so one scalar may map to several ("ß" -> "SS").

std::string lowercased(std::string_view utf8);
// The text folded without diacritics, locale-independently: each character canonically decomposed,
// its nonspacing marks (general category Mn) removed and the rest composed again ("Café" becomes
// "Cafe", "Ångström" becomes "Angstrom"); letters without a decomposition ("ø", "ł") stay.
std::string foldedWithoutDiacritics(std::string_view utf8);
std::string uppercased(std::string_view utf8);

// ---- Properties of one character (the first scalar of the text decides; empty text has none)

// A letter: the first scalar has the Unicode Alphabetic property.
bool isLetterCharacter(std::string_view character);
// A number: the first scalar has a numeric type other than none (digits, "½", "Ⅻ", "五").
bool isNumberCharacter(std::string_view character);

// ---- Properties of one Unicode scalar

// In the letter set: general category L (letters) or M (combining marks).
bool isInLetterSet(char32_t scalar);
// General category Nd (decimal digit), in any script: "7", "٣", "７".
bool isDecimalDigit(char32_t scalar);
bool isWhiteSpace(char32_t scalar);
bool isDiacritic(char32_t scalar);
// General category Cc (C0 and C1 controls: NUL, ESC, tab, line feed...).
bool isControlScalar(char32_t scalar);
// General category Cc or Cf (format characters: zero-width joiner, soft hyphen, bidi marks...).
bool isControlOrFormatScalar(char32_t scalar);
// Shows nothing by itself: general category Cf (zero-width space and joiners, word joiner, byte order
// mark, soft hyphen, bidi marks...) or the Default_Ignorable_Code_Point property (variation selectors,
// the Hangul fillers...).
bool isInvisibleScalar(char32_t scalar);
// The scalar's numeric value ("½" is 0.5, "７" is 7), or none when it has no numeric type.
std::optional<double> numericValue(char32_t scalar);

// True for a word character in the sense of Unicode regular expressions ("\w"): alphabetic, marks,
// decimal digits, connector punctuation, and the joiners U+200C and U+200D.
bool isWordScalar(char32_t scalar) noexcept;
// True for a lower-case letter (general category Ll).
bool isLowercaseLetter(char32_t scalar) noexcept;

} // namespace sonvale::platform::text
