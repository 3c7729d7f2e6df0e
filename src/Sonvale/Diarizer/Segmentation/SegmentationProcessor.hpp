#pragma once

#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonvale::platform::ml {
class MLFeatureProvider;
class Model;
} // namespace sonvale::platform::ml

namespace sonvale {

// Values indexed [batch][frame][value]: class scores per frame, or 1.0 / 0.0 per local speaker.
using SegmentationFrames = std::vector<std::vector<std::vector<float>>>;

struct ChunkSegmentation {
    // [1][frames][3] hard activity of the three local speakers.
    SegmentationFrames segments;
    // The model's raw output.
    std::unique_ptr<platform::ml::MLFeatureProvider> featureProvider;
};

// Runs the powerset segmentation model on one chunk of 16 kHz audio and turns its seven class scores
// per frame into the hard activity of three local speakers.
class SegmentationProcessor {
public:
    static constexpr std::int64_t speakerCount = 3;
    static constexpr std::int64_t classCount = 7;

    SegmentationProcessor();

    // The first `chunkSize` samples (zero-padded when fewer) as the model's "audio" input [1, 1, chunkSize].
    ChunkSegmentation getSegments(std::span<const float> audioChunk, const platform::ml::Model &segmentationModel,
                                  std::int64_t chunkSize) const;

    // The best class of every frame (the lowest index among equal scores; class 0 for a frame without
    // scores) as 1.0 for each speaker it holds and 0.0 for the others.
    static SegmentationFrames powersetConversion(const SegmentationFrames &scores);

private:
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

} // namespace sonvale
