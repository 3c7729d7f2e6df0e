/*
 * Answers questions about one character through ICU's property tables and collapses white space in
 * UTF-8 text. The letter and number tests look at the first scalar only. The case tests use the
 * scalar's own property when the character is a single scalar, and otherwise compare it with its
 * full upper-case and lower-case mappings. ICU's decoder reports ill-formed bytes as a negative
 * scalar, so results are tested for that before a property lookup.
 */
#include "platform/text/CharacterProperties.hpp"

#include "platform/text/Unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <climits>
#include <stdexcept>

namespace sonvale::platform::text {
namespace {

// ICU indexes text with 32-bit offsets.
int32_t checkedLength(std::string_view utf8) {
    if (utf8.size() > static_cast<size_t>(INT32_MAX))
        throw std::length_error("text too long for Unicode processing");
    return static_cast<int32_t>(utf8.size());
}

const uint8_t *bytesOf(std::string_view utf8) {
    return reinterpret_cast<const uint8_t *>(utf8.data());
}

// The first scalar, or -1 for empty or invalid text.
UChar32 firstScalar(std::string_view utf8) {
    if (utf8.empty())
        return -1;
    int32_t offset = 0;
    UChar32 scalar;
    U8_NEXT(bytesOf(utf8), offset, checkedLength(utf8), scalar);
    return scalar;
}

// The text must not be empty, because U8_NEXT reads a byte before it compares the offset with the
// length; callers return early for empty text.
bool isSingleScalar(std::string_view utf8) {
    int32_t offset = 0;
    UChar32 scalar;
    const auto length = checkedLength(utf8);
    U8_NEXT(bytesOf(utf8), offset, length, scalar);
    return scalar >= 0 && offset == length;
}

} // namespace

bool isLetter(std::string_view character) {
    const UChar32 scalar = firstScalar(character);
    return scalar >= 0 && u_isalpha(scalar);
}

bool isNumber(std::string_view character) {
    const UChar32 scalar = firstScalar(character);
    return scalar >= 0 && u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isUppercase(std::string_view character) {
    if (character.empty())
        return false;
    if (isSingleScalar(character))
        return u_isUUppercase(firstScalar(character));
    // The second comparison rules out clusters without case, which both mappings leave alone. "E"
    // with a combining acute stays the same in upper case and changes in lower case, so it counts
    // as upper-case.
    return uppercased(character) == character && lowercased(character) != character;
}

bool isLowercase(std::string_view character) {
    if (character.empty())
        return false;
    if (isSingleScalar(character))
        return u_isULowercase(firstScalar(character));
    return lowercased(character) == character && uppercased(character) != character;
}

bool mayChangeUnderComposition(char32_t scalar) {
    const auto value = static_cast<UChar32>(scalar);
    // The quick check can also answer "maybe", for scalars that may join the one before them; that
    // counts as a possible change too.
    return u_getCombiningClass(value) != 0 || u_getIntPropertyValue(value, UCHAR_NFC_QUICK_CHECK) != UNORM_YES;
}

std::string replacingWhitespaceRuns(std::string_view utf8, std::string_view replacement) {
    std::string result;
    result.reserve(utf8.size());
    const auto *bytes = bytesOf(utf8);
    const auto length = checkedLength(utf8);
    bool inRun = false;
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        // Ill-formed bytes are not white space: they end a run and are copied unchanged. With "-"
        // as replacement, "a \t b" becomes "a-b", and leading or trailing white space also becomes
        // one "-".
        if (scalar >= 0 && u_isUWhiteSpace(scalar)) {
            if (!inRun)
                result.append(replacement);
            inRun = true;
            continue;
        }
        inRun = false;
        result.append(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
    return result;
}

} // namespace sonvale::platform::text
