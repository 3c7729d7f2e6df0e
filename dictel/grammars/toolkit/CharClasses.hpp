#pragma once

#include "Fst.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// Character classes as automata over UTF-8 bytes: each accepts exactly one character of its class,
// written as its UTF-8 byte sequence.
namespace dictel::grammars {

using CodePointRange = std::pair<char32_t, char32_t>; // inclusive

// The characters in the ranges (surrogates and U+0000 left out).
Fst characters(const std::vector<CodePointRange> &ranges);
// The characters of a Unicode set pattern such as "[:L:]" or "[a-z]".
Fst characters(std::string_view unicode_set_pattern);

Fst digit();         // 0-9
Fst ascii_letter();  // a-z, A-Z
Fst letter();        // every Unicode letter
Fst punctuation();   // every Unicode punctuation character
Fst blank();         // every white-space character
Fst any_character(); // every character but U+0000

} // namespace dictel::grammars
