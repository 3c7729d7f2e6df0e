#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Splits Japanese text into words with a lattice over the dictionary: at every character the
// dictionary words that start there and, where needed, unknown words built from character categories;
// the cheapest path by word and connection costs wins (Viterbi). Keeps no state between calls.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;
        std::string kana;
        std::int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word &) const = default;
    };

    explicit JapaneseTokenizer(JapaneseMecabDictionary dictionary);

    // The words of the cheapest path in text order; empty when the text is empty, holds only white
    // space, or has a character that neither lexicon covers.
    std::vector<Word> tokenize(std::string_view text) const;

    const JapaneseMecabDictionary &dictionary() const noexcept { return dictionary_; }

private:
    JapaneseMecabDictionary dictionary_;
};

} // namespace sonvale
