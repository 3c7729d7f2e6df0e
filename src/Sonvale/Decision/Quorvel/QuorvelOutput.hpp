#pragma once

#include <vector>

namespace sonvale {

// The checked outputs of one prediction and the choice made from them. Each array has one entry per
// option.
struct QuorvelOutput {
    long long selectedIndex = 0;
    std::vector<float> logits;
    std::vector<float> probabilities;    // softmax of the live logits, in double precision
    std::vector<float> rawProbabilities; // the model's own

    // `logits` and `rawProbabilities` hold the model's 32 slots, the first `optionCount` live. Throws
    // QuorvelError::invalidOutput for a wrong size, a nonfinite value, a probability outside 0 to 1 or
    // probability mass on a padded slot. Of equal probabilities the lowest index is chosen.
    QuorvelOutput(const std::vector<float> &logits, const std::vector<float> &rawProbabilities, long long optionCount);
};

} // namespace sonvale
