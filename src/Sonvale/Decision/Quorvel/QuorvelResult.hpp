#pragma once

#include <string>
#include <vector>

namespace sonvale {

// One choice among the caller's options; the arrays have one entry per option, in the caller's order.
struct QuorvelResult {
    long long selectedIndex = 0;
    std::string selectedOption;          // exactly as the caller passed it
    std::vector<float> probabilities;    // the chooser's: softmax of the live logits
    std::vector<float> rawProbabilities; // the model's own probability output
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<long long> truncatedOptionIndices;
};

} // namespace sonvale
