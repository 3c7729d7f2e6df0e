/*
 * Stores one chunk of predictions and looks single values up in it. The finalized and tentative
 * lookups share one helper, which takes frame numbers relative to the start of its own array and
 * answers 0 for what lies outside.
 */
#include "Sonvale/Diarizer/DiarizerChunkResult.hpp"

#include <utility>

namespace sonvale {
namespace {

// Frame counts are not checked against the arrays, so the array bound is checked as well.
float predictionAt(const std::vector<float> &predictions, std::int64_t frameCount, std::int64_t speaker,
                   std::int64_t frame, std::int64_t numSpeakers) {
    // Rejecting a speaker at or above numSpeakers also rejects a numSpeakers of 0 or less, so the
    // division below has a positive divisor.
    if (speaker < 0 || speaker >= numSpeakers || frame < 0 || frame >= frameCount)
        return 0.0f;
    const auto size = static_cast<std::int64_t>(predictions.size());
    // Counts whole frames: 10 values for 4 speakers hold 2 frames, so frame 2 gives 0 even when
    // frameCount claims 3.
    if (frame >= size / numSpeakers)
        return 0.0f;
    return predictions[static_cast<std::size_t>(frame * numSpeakers + speaker)];
}

} // namespace

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)), finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame), tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return predictionAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return predictionAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

} // namespace sonvale
