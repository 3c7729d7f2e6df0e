#pragma once

#include <array>

// Fixed sizes, ids and thresholds of the Paraformer models.
namespace sonvale::ParaformerConfig {

inline constexpr int featureDim = 560;
inline constexpr int encoderDim = 512;
inline constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0F;
inline constexpr float cifTailThreshold = 0.45F;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0F;

// The first bucket holding `frames`, else the largest.
constexpr int pickEncoderBucket(int frames) noexcept {
    for (const int bucket : encoderBuckets)
        if (bucket >= frames)
            return bucket;
    return encoderBuckets.back();
}

} // namespace sonvale::ParaformerConfig
