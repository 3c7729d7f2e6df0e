#pragma once

#include <cstdint>
#include <vector>

#include "Sonvale/Diarizer/Offline/FrameMatrix.hpp"

namespace sonvale {

// The segmentation of one window of the recording, handed to the embedding stage as soon as the
// window is done.
struct SegmentationChunk {
    std::int64_t chunkIndex;                        // window index in the whole recording, from 0
    double chunkOffsetSeconds;                      // the window's first sample / sample rate
    double frameDuration;                           // window duration / frames the model returned per window
    std::vector<std::vector<float>> logProbs;       // frames × powerset classes, normalized
    FrameMatrix speakerWeights;                     // frames × 3 local speakers, 1.0 when active
};

// The segmentation handler's answer: keep delivering windows or stop delivering them for this run.
enum class SegmentationChunkContinuation { proceed, halt };

} // namespace sonvale
