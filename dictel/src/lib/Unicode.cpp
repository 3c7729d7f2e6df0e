/*
 * Wraps ICU for UTF-8 held in std::string and keeps no state between calls. The validity check and
 * the lossy decoder share next_code_point, so what one rejects the other replaces by U+FFFD.
 * Trimming decodes, cuts and encodes again, while lower-casing goes through ICU's own string type.
 */
#include "lib/Unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace dictel::unicode {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// One step of decoding: the code point at `at` (negative when ill-formed); `at` moves past it.
// ICU's macro is index-type agnostic, so 64-bit positions keep very long texts whole.
UChar32 next_code_point(std::string_view bytes, int64_t &at) {
    UChar32 code_point = 0;
    const auto length = static_cast<int64_t>(bytes.size());
    // Needs `at` below the length, which the callers' loops ensure. It moves on by at least one
    // byte even over ill-formed input, so those loops end.
    U8_NEXT(reinterpret_cast<const uint8_t *>(bytes.data()), at, length, code_point);
    return code_point;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    int64_t at = 0;
    while (static_cast<std::size_t>(at) < bytes.size())
        if (next_code_point(bytes, at) < 0)
            return false;
    return true;
}

std::u32string decode_lossy(std::string_view bytes) {
    std::u32string text;
    // Enough for the whole result, as a code point takes at least one byte.
    text.reserve(bytes.size());
    int64_t at = 0;
    while (static_cast<std::size_t>(at) < bytes.size()) {
        const UChar32 code_point = next_code_point(bytes, at);
        text.push_back(code_point < 0 ? replacement_character : static_cast<char32_t>(code_point));
    }
    return text;
}

void append(std::string &out, char32_t code_point) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(code_point), failed);
    // Surrogates such as 0xD800 and values past 0x10FFFF fail; the length is reset and U+FFFD,
    // three bytes, is written instead, so the output stays well-formed.
    if (failed) {
        length = 0;
        U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(replacement_character));
    }
    out.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(length));
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t code_point : text)
        append(out, code_point);
    return out;
}

bool is_white_space(char32_t code_point) {
    return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string trim_white_space(std::string_view text) {
    // Because the text is decoded and encoded again, ill-formed bytes in its middle also come back
    // as U+FFFD. Text that is all white space gives an empty string.
    const std::u32string decoded = decode_lossy(text);
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && is_white_space(decoded[begin]))
        ++begin;
    while (end > begin && is_white_space(decoded[end - 1]))
        --end;
    return encode(std::u32string_view(decoded).substr(begin, end - begin));
}

std::string to_lower(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return std::string(text); // beyond what ICU strings hold; no caller passes such texts
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system's settings: under Turkish rules
    // "I" would become a dotless "ı".
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace dictel::unicode
