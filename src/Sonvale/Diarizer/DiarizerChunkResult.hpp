#pragma once

#include <cstdint>
#include <vector>

namespace sonvale {

// One chunk of a diarizer's frame-major speaker predictions: frames that will not change any more, and
// the tentative frames after them that the next chunk replaces. Frame counts are taken as given.
struct DiarizerChunkResult {
    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount);

    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    // Absolute frame of the first finalized frame.
    std::int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // The finalized prediction of a slot at a frame counted from the chunk's first finalized frame; 0 for
    // a slot or frame outside the chunk.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    // The same over the tentative frames, counted from the first tentative frame.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

} // namespace sonvale
