#pragma once

#include <cstddef>
#include <vector>

namespace sonvale {

// The detector's recurrent state, carried by the caller from one block to the next: the model's two
// memories and the last samples of the previous block, which precede the next block at the input.
struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateSize = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    std::vector<float> context;

    static VadState initial() {
        return {std::vector<float>(stateSize, 0.0F), std::vector<float>(stateSize, 0.0F),
                std::vector<float>(contextLength, 0.0F)};
    }
};

} // namespace sonvale
