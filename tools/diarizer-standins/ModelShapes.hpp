#pragma once

#include <cstdint>

namespace sonvale::standins {

// The feature shapes the offline diarizer's models have in common, stand-in or real-size.
inline constexpr std::int64_t kWindowSamples = 160000; // 10 s at 16 kHz
inline constexpr std::int64_t kSegmentationFrames = 589;
inline constexpr std::int64_t kPowersetClasses = 7;
inline constexpr std::int64_t kFbankRows = 80;
inline constexpr std::int64_t kFbankFrames = 998; // 25 ms every 10 ms
inline constexpr std::int64_t kEmbeddingSize = 256;
inline constexpr std::int64_t kRhoSize = 128;
// The most windows or embeddings one prediction takes.
inline constexpr std::int64_t kMaxBatch = 32;

} // namespace sonvale::standins
