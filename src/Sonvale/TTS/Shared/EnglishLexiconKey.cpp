/*
 * Reduces a word to its lookup key by lower-casing it and then filtering scalar by scalar, so
 * "Don't!" gives "don't" and "?!" gives an empty key.
 */
#include "Sonvale/TTS/Shared/EnglishLexiconKey.hpp"

#include "platform/text/Unicode.hpp"

namespace sonvale {

std::string englishLexiconKey(std::string_view word) {
    namespace text = platform::text;
    std::u32string kept;
    for (const char32_t scalar : text::unicodeScalars(text::lowercased(word)))
        if (text::isInLetterSet(scalar) || text::isDecimalDigit(scalar) || scalar == U'\'')
            kept.push_back(scalar);
    return text::utf8FromScalars(kept);
}

} // namespace sonvale
