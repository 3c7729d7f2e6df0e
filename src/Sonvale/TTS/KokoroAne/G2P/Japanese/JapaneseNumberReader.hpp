#pragma once

#include <string>
#include <string_view>

namespace sonvale {

// Spells a string of ASCII digits in hiragana: numbers of up to nine digits with the units じゅう,
// ひゃく, せん, まん and おく and their sound changes (さんびゃく, はっせん, ...); longer strings digit by
// digit. Commas are ignored.
class JapaneseNumberReader {
public:
    static std::string hiragana(std::string_view text);
};

} // namespace sonvale
