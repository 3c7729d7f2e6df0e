#pragma once

#include <array>
#include <ostream>
#include <string_view>

namespace sonvale::testing {

// A text that is not UTF-8, the name a test reports it by, and where a refusal says it breaks.
struct InvalidUtf8Text {
    std::string_view name;
    std::string_view text;
    std::string_view location;
    friend std::ostream &operator<<(std::ostream &out, const InvalidUtf8Text &invalid) { return out << invalid.name; }
};

// Ill-formed UTF-8 of every kind a caller may send: stray and impossible bytes, overlong forms, an
// encoded surrogate, a value past U+10FFFF, a sequence cut short, alone or inside good or blank text.
// Every synthesis engine's tests run each of its entry points over all of them, and each must refuse
// the text with its own error, naming the location, without running a model.
inline constexpr std::array<InvalidUtf8Text, 10> invalidUtf8Texts{{
    {"loneFF", "\xFF", "0xFF at byte offset 0"},
    {"loneContinuation", "\x80", "0x80 at byte offset 0"},
    {"overlongNul", "\xC0\x80", "0xC0 at byte offset 0"},
    {"overlongSlash", "\xE0\x80\xAF", "0xE0 at byte offset 0"},
    {"encodedSurrogate", "\xED\xA0\x80", "0xED at byte offset 0"},
    {"pastLastScalar", "\xF4\x90\x80\x80", "0xF4 at byte offset 0"},
    {"cutShortAtEnd", "Hello there \xE2\x80", "0xE2 0x80 at byte offset 12"},
    {"cutShortInside", "Say \xF0\x9F\x98 now.", "0xF0 0x9F 0x98 at byte offset 4"},
    {"badByteInGoodText",
     "Good words, \xFE"
     " more words.",
     "0xFE at byte offset 12"},
    {"afterBlanks", " \u200B\u3000\xFF", "0xFF at byte offset 7"},
}};

} // namespace sonvale::testing
