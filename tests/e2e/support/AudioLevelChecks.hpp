#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale::testing {

// The level of synthesized audio: the largest magnitude and the share of samples at full scale or
// beyond. Speech that clips, or a NaN turned into full-scale noise, shows in both.
struct AudioLevel {
    float peak = 0;
    double clippedShare = 0;
    bool finite = true;
};

AudioLevel levelOf(std::span<const float> samples);
// The same for the 16-bit samples of a WAV file's bytes (44-byte header); full scale is ±32767.
AudioLevel levelOfWav(const std::vector<std::uint8_t> &bytes);

// Asserts audio that is not silent, is finite, peaks at most at `maxPeak` and has no larger share of
// samples at full scale than `maxClippedShare` (by default one in a thousand). Stand-ins whose designed
// signal reaches full scale pass their design's bounds.
void expectSpeechLevel(const AudioLevel &level, float maxPeak = 1.0F, double maxClippedShare = 0.001);

} // namespace sonvale::testing
