/*
 * Rewrites syllable tones in place in two passes: one for bu and yi, one for runs of third tones.
 * All argument checks come before the first write, so a throw leaves the tones untouched. The bu
 * and yi pass neither makes nor removes a third tone, and the other turns 3 into 2, which yi
 * treats alike.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include <optional>
#include <stdexcept>

namespace sonvale {

namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;
using WordRange = MandarinToneSandhiPOS::WordRange;

void checkArguments(const Syllables &syllables, const std::vector<WordRange> &words,
                    const std::vector<std::string> &tags) {
    if (words.size() != tags.size())
        throw std::invalid_argument("tone sandhi needs one tag per word: " + std::to_string(words.size()) + " words, " +
                                    std::to_string(tags.size()) + " tags");
    if (words.empty())
        throw std::invalid_argument("tone sandhi needs the words of " + std::to_string(syllables.size()) +
                                    " syllables");
    // Only bounds are checked: ranges may overlap, be empty or leave gaps between them.
    for (const WordRange &word : words)
        if (word.lower > word.upper || word.upper > syllables.size())
            throw std::invalid_argument("tone sandhi word range [" + std::to_string(word.lower) + ", " +
                                        std::to_string(word.upper) + ") lies outside " +
                                        std::to_string(syllables.size()) + " syllables");
}

void applyBuYiSandhi(Syllables &syllables, const std::vector<WordRange> &words, const std::vector<std::string> &tags) {
    // The word holding each syllable; the later word when ranges overlap.
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = words[w].lower; i < words[w].upper; ++i)
            wordOf[i] = w;

    // Going left to right, a syllable reads the next tone before that one changes: yi1 bu4 shi4
    // becomes yi2 bu2 shi4.
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
        MandarinPinyinNormalizer::Syllable &current = syllables[i];
        const MandarinPinyinNormalizer::Syllable &following = syllables[i + 1];
        if (current.base == "bu" && current.tone == 4) {
            // Only the bases are compared, so shi4 bu4 shi4 keeps bu4 whatever the tones around
            // it.
            const bool questionForm = i > 0 && syllables[i - 1].base == following.base;
            if (following.tone == 4 && !questionForm)
                current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            // A syllable outside the ranges has no word and follows the general rule, as does a yi
            // inside a longer word tagged "m".
            if (wordOf[i]) {
                const WordRange &word = words[*wordOf[i]];
                if (word.upper - word.lower == 1 && tags[*wordOf[i]] == "m")
                    continue;
            }
            if (following.tone >= 1 && following.tone <= 3)
                current.tone = 4;
            else if (following.tone == 4)
                current.tone = 2;
        }
    }
}

void applyThirdToneSandhi(Syllables &syllables, const std::vector<WordRange> &words) {
    // The right neighbour is still unchanged when compared, so 3 3 3 in one word becomes 2 2 3.
    for (const WordRange &word : words)
        for (std::size_t i = word.lower; i + 1 < word.upper; ++i)
            if (syllables[i].tone == 3 && syllables[i + 1].tone == 3)
                syllables[i].tone = 2;
    // Works on the tones left by the first loop: [3 3][3] is 2 3 | 3 by now and ends as 2 2 3.
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const WordRange &first = words[w];
        const WordRange &second = words[w + 1];
        // An empty range has no last syllable, and upper - 1 would wrap at zero.
        if (first.lower == first.upper || second.lower == second.upper)
            continue;
        if (syllables[first.upper - 1].tone == 3 && syllables[second.lower].tone == 3)
            syllables[first.upper - 1].tone = 2;
    }
}

} // namespace

void MandarinToneSandhiPOS::apply(Syllables &syllables, const std::vector<WordRange> &words,
                                  const std::vector<std::string> &tags) {
    // Returns before the checks, so mismatched words and tags do not throw here.
    if (syllables.size() <= 1)
        return;
    checkArguments(syllables, words, tags);
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

} // namespace sonvale
