#pragma once

#include "Sonvale/VAD/VadState.hpp"

namespace sonvale {

// The outcome of one block: its speech probability, whether that reaches the manager's threshold, the
// wall-clock seconds the block step took, and the state to pass with the next block.
struct VadResult {
    float probability = 0.0F;
    bool isVoiceActive = false;
    double processingTime = 0.0;
    VadState outputState;
};

} // namespace sonvale
