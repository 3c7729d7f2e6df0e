#pragma once

#include <string>
#include <string_view>

// The library's own small Unicode layer (on ICU): all text is UTF-8 in std::string.
namespace dictel::unicode {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing every ill-formed sequence by U+FFFD.
std::u32string decode_lossy(std::string_view bytes);

// Encodes code points as UTF-8.
std::string encode(std::u32string_view text);
void append(std::string &out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes White_Space characters at both ends.
std::string trim_white_space(std::string_view text);

// Full lower-casing (one character may become several), locale-independent.
std::string to_lower(std::string_view text);

} // namespace dictel::unicode
