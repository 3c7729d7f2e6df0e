#pragma once

#include <cstdint>
#include <vector>

#include "Sonvale/Diarizer/Offline/FrameMatrix.hpp"

namespace sonvale {

// The segmentation of every window of a recording. logProbs, speakerWeights and chunkOffsets each have
// numChunks entries; entry k belongs to window k. logProbs is empty when the segmentation was asked to
// drop it (the offline diarizer's own runs, which read only the speaker weights).
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;       // window × frame × class
    std::vector<FrameMatrix> speakerWeights;                     // window × (frame × local speaker)
    std::int64_t numChunks;
    std::int64_t numFrames;           // frames per window
    std::int64_t numSpeakers;         // local speakers per window (3)
    std::vector<double> chunkOffsets; // window starts in seconds
    double frameDuration;
};

} // namespace sonvale
