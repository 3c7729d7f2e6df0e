#pragma once

#include <vector>

namespace sonvale {

// One model input chunk: chunkMelFrames × melFeatures mel values, frame-major and zero-padded at the
// end, with its valid mel frames and the mel frames of context before and after its core.
struct Nemotron3Chunk {
    std::vector<float> features;
    int length = 0;
    int leftOffset = 0;
    int rightOffset = 0;
};

} // namespace sonvale
