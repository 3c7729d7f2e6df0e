#pragma once

#include "Sonvale/VAD/VadStreamEvent.hpp"
#include "Sonvale/VAD/VadStreamState.hpp"

#include <optional>

namespace sonvale {

// The outcome of one streamed block: the state for the next block, the event it caused if any, and
// its speech probability.
struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0.0F;
};

} // namespace sonvale
