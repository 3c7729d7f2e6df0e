/*
 * Reduces audio to a peak, a clipped share and a finite flag, then asserts bounds on them; WAV
 * bytes are first turned into floats and take the same path.
 */
#include "AudioLevelChecks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonvale::testing {

AudioLevel levelOf(std::span<const float> samples) {
    AudioLevel level;
    std::size_t clipped = 0;
    for (const float sample : samples) {
        // A NaN or infinity counts as clipped but is kept out of the peak, which stays a finite
        // number.
        if (!std::isfinite(sample)) {
            level.finite = false;
            ++clipped;
            continue;
        }
        level.peak = std::max(level.peak, std::fabs(sample));
        if (std::fabs(sample) >= 1.0F)
            ++clipped;
    }
    level.clippedShare = samples.empty() ? 0.0 : static_cast<double>(clipped) / static_cast<double>(samples.size());
    return level;
}

AudioLevel levelOfWav(const std::vector<std::uint8_t> &bytes) {
    // Input shorter than the header gives no samples, and an odd last byte is dropped: 49 bytes
    // give 2 samples.
    std::vector<float> samples((bytes.size() - std::min<std::size_t>(bytes.size(), 44)) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.data() + 44 + 2 * i, 2);
        samples[i] = static_cast<float>(value) / 32767.0F;
    }
    return levelOf(samples);
}

void expectSpeechLevel(const AudioLevel &level, float maxPeak, double maxClippedShare) {
    EXPECT_TRUE(level.finite);
    EXPECT_GT(level.peak, 0.0F) << "silent";
    EXPECT_LE(level.peak, maxPeak);
    EXPECT_LE(level.clippedShare, maxClippedShare);
}

} // namespace sonvale::testing
