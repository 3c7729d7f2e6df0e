#pragma once

#include <vector>

namespace sonvale {

// The 10 ms speaker probabilities of one chunk's core, frame-major (frameCount × numSpeakers).
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    int frameCount = 0;
    int numSpeakers = 0;
};

} // namespace sonvale
