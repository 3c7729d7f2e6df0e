#pragma once

#include <cstdint>
#include <vector>

namespace sonvale {

// The embedding of one local speaker in one segmentation window, with where in the window the speaker
// is active and its PLDA projection.
struct TimedEmbedding {
    std::int64_t chunkIndex;
    std::int64_t speakerIndex;       // local speaker within the window, from 0
    std::int64_t startFrame;         // first frame weighted above 0.001 (0 when none is)
    std::int64_t endFrame;           // last such frame, inclusive (startFrame when none is)
    std::vector<float> frameWeights; // one weight per segmentation frame of the window
    double startTime;                // seconds
    double endTime;                  // seconds
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

} // namespace sonvale
