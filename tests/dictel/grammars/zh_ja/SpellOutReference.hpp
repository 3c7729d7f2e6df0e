#pragma once

// ICU's Mandarin and Japanese spell-out after the replacements that the grammars' conventions make
// (see dictel/grammars/zh/README.md and ja/README.md), and the normalizer's words for a number.
#include "dictel/dictel.h"
#include "dictel/grammars/SpellOut.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace dictel::test {

inline std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

inline bool starts_with(const std::string &text, std::string_view start) {
    return text.compare(0, start.size(), start) == 0;
}

// "〇" is "零"; a number never starts with "一十"; a 2 that starts a cardinal before "百", "千", "万"
// or "亿" is "两".
inline std::string mandarin_cardinal(const SpellOut &icu, int64_t value) {
    std::string words = replaced_all(icu.words(value), "〇", "零");
    if (starts_with(words, "一十"))
        words.erase(0, std::string_view("一").size());
    for (const char *unit : {"百", "千", "万", "亿"})
        if (starts_with(words, std::string("二") + unit))
            words.replace(0, std::string_view("二").size(), "两");
    return words;
}

// Ordinals keep "二"; only "〇" changes.
inline std::string mandarin_ordinal(const SpellOut &icu, int64_t value) {
    return replaced_all(icu.words(value), "〇", "零");
}

// Zero alone is "零".
inline std::string japanese_cardinal(const SpellOut &icu, int64_t value) {
    return value == 0 ? "零" : icu.words(value);
}

} // namespace dictel::test
