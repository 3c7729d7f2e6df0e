#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <vector>

namespace sonvale {

// The tone changes of spoken Mandarin over a list of syllables: 不 before a fourth tone, 一 before
// other tones, and runs of third tones.
class MandarinToneSandhi {
public:
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable> &syllables);
};

} // namespace sonvale
