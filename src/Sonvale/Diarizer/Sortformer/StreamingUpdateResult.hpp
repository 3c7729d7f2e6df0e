#pragma once

#include <vector>

namespace sonvale {

// The outcome of one speaker-cache update: frame-major probabilities (`numSpeakers` per frame) of the
// chunk's core frames, which are final, and of its right-context frames, which later chunks replace.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0;

    // Both counts need numSpeakers ≠ 0.
    int confirmedFrameCount() const { return static_cast<int>(confirmed.size()) / numSpeakers; }
    int tentativeFrameCount() const { return static_cast<int>(tentative.size()) / numSpeakers; }
};

} // namespace sonvale
