/*
 * Answers category questions about scalars and short texts by turning a scalar's general category
 * into one bit and testing it against a mask. The text functions decode UTF-8 in place and give up
 * at the first scalar that decides the answer, while trimming and composing are left to the
 * functions of Unicode.hpp. No state is kept between calls.
 */
#include "platform/text/UnicodeCategories.hpp"

#include "platform/text/Unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>
#include <stdexcept>

namespace sonvale::platform::text {
namespace {

constexpr uint32_t punctuationMask = U_GC_P_MASK;
constexpr uint32_t symbolMask = U_GC_S_MASK;

bool hasCategory(char32_t scalar, uint32_t mask) {
    // Values past the last code point belong to no category here and never reach the ICU lookup.
    if (scalar > 0x10FFFF)
        return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

// trimmedScalars takes a plain function pointer, which cannot carry a mask along, so the combined
// test needs a function of its own.
bool isTrimmedByPunctuationAndBlanks(char32_t scalar) {
    return isBlank(scalar) || hasCategory(scalar, punctuationMask);
}

int32_t checkedCategoryLength(std::string_view utf8) {
    if (utf8.size() > static_cast<size_t>(INT32_MAX))
        throw std::length_error("text too long for Unicode processing");
    return static_cast<int32_t>(utf8.size());
}

} // namespace

bool isPunctuationScalar(char32_t scalar) {
    return hasCategory(scalar, punctuationMask);
}

bool isSymbolScalar(char32_t scalar) {
    return hasCategory(scalar, symbolMask);
}

bool isAlphanumericScalar(char32_t scalar) {
    // Takes in all number categories, so "½" counts here although isWordScalar rejects it.
    return hasCategory(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

bool isCombiningMarkScalar(char32_t scalar) {
    return hasCategory(scalar, U_GC_M_MASK);
}

bool isMathOrCurrencySymbolScalar(char32_t scalar) {
    return hasCategory(scalar, U_GC_SM_MASK | U_GC_SC_MASK);
}

bool isEmojiScalar(char32_t scalar) {
    const auto value = static_cast<UChar32>(scalar);
    return u_hasBinaryProperty(value, UCHAR_EMOJI) || u_hasBinaryProperty(value, UCHAR_EMOJI_PRESENTATION);
}

bool isPunctuationOrSymbolsOnly(std::string_view utf8) {
    if (utf8.empty())
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedCategoryLength(utf8);
    for (int32_t at = 0; at < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, at, length, scalar);
        // One ill-formed sequence is enough for false. "?!" passes, "$5" fails at the digit.
        if (scalar < 0 || !hasCategory(static_cast<char32_t>(scalar), punctuationMask | symbolMask))
            return false;
    }
    return true;
}

std::string trimmedPunctuationAndBlanks(std::string_view utf8) {
    return trimmedScalars(utf8, isTrimmedByPunctuationAndBlanks);
}

bool startsWithLetter(std::string_view utf8) {
    if (utf8.empty())
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedCategoryLength(utf8);
    int32_t at = 0;
    UChar32 scalar;
    U8_NEXT(bytes, at, length, scalar);
    return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC);
}

bool canonicallyEqual(std::string_view left, std::string_view right) {
    // Equal bytes skip both compositions. Ill-formed sequences compose to U+FFFD, so two different
    // stray bytes compare equal.
    return left == right || canonicallyComposed(left) == canonicallyComposed(right);
}

} // namespace sonvale::platform::text
