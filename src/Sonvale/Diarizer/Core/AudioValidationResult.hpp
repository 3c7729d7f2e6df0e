#pragma once

#include <string>
#include <vector>

namespace sonvale {

// The outcome of checking a block of 16 kHz samples: the problems found, in the order they were checked.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0.0F;
    std::vector<std::string> issues;
};

} // namespace sonvale
