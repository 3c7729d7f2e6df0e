#pragma once

#include <optional>
#include <vector>

namespace sonvale {

// One joint step's answer: the token, its probability, its duration bin, and the best K candidates
// when they were asked for (both lists or neither, of equal length).
struct TdtJointDecision {
    int token = 0;
    float probability = 0.0F;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

} // namespace sonvale
