#include "platform/text/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

namespace sonvale::platform::text {
namespace {

const icu::Normalizer2 &composedForm() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
        throw std::runtime_error(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    return *normalizer;
}

// Making a break iterator loads its rules, so each thread keeps one; an iterator is not thread-safe.
icu::BreakIterator &characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> breaks;
    if (!breaks) {
        UErrorCode status = U_ZERO_ERROR;
        breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !breaks) {
            breaks.reset();
            throw std::runtime_error(std::string("Unicode character boundaries unavailable: ") + u_errorName(status));
        }
    }
    return *breaks;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// In ASCII every byte is a character of its own, except that CR LF is one.
std::vector<std::string> asciiCharacters(std::string_view text) {
    std::vector<std::string> result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t length = text.substr(i, 2) == "\r\n" ? 2 : 1;
        result.emplace_back(text.substr(i, length));
        i += length - 1;
    }
    return result;
}

std::string composedUtf8(const icu::Normalizer2 &normalizer, const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto composed = normalizer.normalize(text, status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode normalization failed: ") + u_errorName(status));
    std::string utf8;
    composed.toUTF8String(utf8);
    return utf8;
}

// ICU indexes text with 32-bit offsets.
int32_t checkedLength(std::string_view utf8) {
    if (utf8.size() > static_cast<size_t>(INT32_MAX))
        throw std::length_error("text too long for Unicode processing");
    return static_cast<int32_t>(utf8.size());
}

bool isBlank(UChar32 scalar) {
    return scalar == '\t' || u_charType(scalar) == U_SPACE_SEPARATOR;
}

bool isBlankOrLineEnd(UChar32 scalar) {
    return isBlank(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

std::string trimmed(std::string_view utf8, bool (*trims)(UChar32)) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedLength(utf8);
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 scalar;
        U8_NEXT(bytes, next, length, scalar);
        if (scalar < 0 || !trims(scalar))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 scalar;
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !trims(scalar))
            break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

} // namespace

std::string trimmedBlanks(std::string_view utf8) {
    return trimmed(utf8, isBlank);
}

std::string trimmedBlanksAndLineEnds(std::string_view utf8) {
    return trimmed(utf8, isBlankOrLineEnd);
}

std::vector<std::string> characters(std::string_view utf8) {
    if (isAscii(utf8))
        return asciiCharacters(utf8);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedLength(utf8)));
    const auto &normalizer = composedForm();
    auto &breaks = characterBreaks();
    breaks.setText(text);

    std::vector<std::string> result;
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        result.push_back(composedUtf8(normalizer, text.tempSubStringBetween(start, end)));
    return result;
}

std::u32string unicodeScalars(std::string_view utf8) {
    std::u32string scalars;
    scalars.reserve(utf8.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedLength(utf8);
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

std::string repairedUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string repaired;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), checkedLength(bytes))).toUTF8String(repaired);
    return repaired;
}

bool isValidUtf8(std::string_view bytes) {
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto length = checkedLength(bytes);
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT(data, offset, length, scalar);
        if (scalar < 0)
            return false;
    }
    return true;
}

std::vector<std::string> charactersAsWritten(std::string_view utf8) {
    if (isAscii(utf8))
        return asciiCharacters(utf8);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedLength(utf8)));
    auto &breaks = characterBreaks();
    breaks.setText(text);

    std::vector<std::string> result;
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
        std::string cluster;
        text.tempSubStringBetween(start, end).toUTF8String(cluster);
        result.push_back(std::move(cluster));
    }
    return result;
}

std::vector<std::string> scalarsAsWritten(std::string_view utf8) {
    std::vector<std::string> result;
    result.reserve(utf8.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedLength(utf8);
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0)
            result.emplace_back("\uFFFD");
        else
            result.emplace_back(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
    return result;
}

std::string canonicallyComposed(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    return composedUtf8(composedForm(),
                        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedLength(utf8))));
}

bool isWhiteSpaceCharacter(std::string_view character) {
    if (character.empty())
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(character.data());
    int32_t offset = 0;
    UChar32 scalar;
    U8_NEXT(bytes, offset, checkedLength(character), scalar);
    return scalar >= 0 && u_isUWhiteSpace(scalar);
}

} // namespace sonvale::platform::text

namespace sonvale::platform::text {
namespace {

icu::UnicodeString unicodeText(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedLength(utf8)));
}

std::string utf8Text(const icu::UnicodeString &text) {
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::string lowercased(std::string_view utf8) {
    auto text = unicodeText(utf8);
    return utf8Text(text.toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view utf8) {
    auto text = unicodeText(utf8);
    return utf8Text(text.toUpper(icu::Locale::getRoot()));
}

std::string compatibilityDecomposed(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
        throw std::runtime_error(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    return composedUtf8(*normalizer, unicodeText(utf8));
}

bool isWordScalar(char32_t scalar) noexcept {
    const auto c = static_cast<UChar32>(scalar);
    if (scalar == 0x200C || scalar == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    const auto categories = U_GET_GC_MASK(c);
    return (categories & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isWhiteSpaceScalar(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isLowercaseLetter(char32_t scalar) noexcept {
    return u_charType(static_cast<UChar32>(scalar)) == U_LOWERCASE_LETTER;
}

} // namespace sonvale::platform::text
