/*
 * Decides blankness on decoded scalars instead of bytes; invalid text is turned away first, and
 * empty text is blank because all_of holds over nothing.
 */
#include "Sonvale/TTS/Shared/BlankText.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

bool isBlankText(std::string_view utf8) {
    if (!platform::text::isValidUtf8(utf8))
        return false;
    const std::u32string scalars = platform::text::unicodeScalars(utf8);
    return std::ranges::all_of(scalars, [](char32_t scalar) {
        return platform::text::isWhiteSpace(scalar) || platform::text::isInvisibleScalar(scalar);
    });
}

} // namespace sonvale
