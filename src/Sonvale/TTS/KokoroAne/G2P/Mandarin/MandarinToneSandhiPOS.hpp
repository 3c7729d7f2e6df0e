#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace sonvale {

// The tone changes of 不, 一 and third tones for callers that know the words and their parts of speech:
// a numeral 一 keeps its tone, the A-不-A question keeps 不 in the fourth tone, and third tones change
// within words first, then across word boundaries.
class MandarinToneSandhiPOS {
public:
    // One word as the half-open range [lower, upper) of its syllable indices.
    struct WordRange {
        std::size_t lower = 0;
        std::size_t upper = 0;
    };

    // One tag per word ("m" marks a numeral). Throws std::invalid_argument, changing nothing, when the
    // words and tags differ in number, when two or more syllables come without words, or when a range
    // is reversed or reaches past the syllables.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable> &syllables, const std::vector<WordRange> &words,
                      const std::vector<std::string> &tags);
};

} // namespace sonvale
