#pragma once

#include "Sonvale/VAD/VadState.hpp"

#include <cstdint>
#include <optional>

namespace sonvale {

// What a live stream carries from one block to the next: the model's state, whether speech is in
// progress, where a pending silence began, and how many samples were fed so far.
struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
};

} // namespace sonvale
