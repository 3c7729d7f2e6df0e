#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace sonvale {

namespace {

// 一 read in the first tone before a syllable of the given tone.
int yiToneBefore(int followingTone) {
    if (followingTone >= 1 && followingTone <= 3)
        return 4;
    if (followingTone == 4)
        return 2;
    return 1;
}

} // namespace

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable> &syllables) {
    if (syllables.size() < 2)
        return;
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
        MandarinPinyinNormalizer::Syllable &current = syllables[i];
        const int following = syllables[i + 1].tone;
        if (current.base == "bu" && current.tone == 4) {
            if (following == 4)
                current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            current.tone = yiToneBefore(following);
        }
    }
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i)
        // Every third tone followed by a third tone is the non-final member of a run.
        if (syllables[i].tone == 3 && syllables[i + 1].tone == 3)
            syllables[i].tone = 2;
}

} // namespace sonvale
