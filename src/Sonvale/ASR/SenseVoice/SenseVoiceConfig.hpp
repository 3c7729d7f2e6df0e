#pragma once

#include <array>
#include <cstdint>

// Fixed sizes and ids of the SenseVoice models.
namespace sonvale::SenseVoiceConfig {

inline constexpr int featureDim = 560;
inline constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
inline constexpr int numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0F;
inline constexpr int maxFrames = 1800;

// The first bucket holding `frames`, else the largest.
constexpr int pickBucket(int frames) noexcept {
    for (const int bucket : buckets)
        if (bucket >= frames)
            return bucket;
    return maxFrames;
}

} // namespace sonvale::SenseVoiceConfig
