#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace sonvale {

// Decides whether a word-final 儿 is spoken as an "r" on the syllable before it, and merges such
// suffixes.
class MandarinErhua {
public:
    // Words whose final 儿 is always, or never, an erhua suffix.
    static const std::unordered_set<std::string> &mustErhua();
    static const std::unordered_set<std::string> &notErhua();

    // True when the word (its characters) ends in an erhua 儿 (or 兒); a lone 儿 is judged together
    // with the characters before it, and is no suffix at the start of the text.
    static bool isSuffix(const std::vector<std::string> &word, const std::vector<std::string> &preceding);

    // Folds each "er" syllable marked as a suffix into the syllable before it, which gets its erhua flag.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable> &syllables);
};

} // namespace sonvale
