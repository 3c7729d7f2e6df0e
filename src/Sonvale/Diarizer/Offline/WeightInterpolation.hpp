#pragma once

#include <cstdint>
#include <vector>

namespace sonvale::WeightInterpolation {

// Linear resampling of frame weights with half-sample alignment and edge clamping, precomputed for one
// pair of lengths so that each output value costs two multiplications.
struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxSourceIndex = 0;
    std::int64_t outputLength = 0;

    // Both lengths must be at least 1 (else invalidConfiguration).
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    // Empty for an empty input; otherwise the input must reach past `maxSourceIndex` (else
    // processingFailed).
    std::vector<float> interpolate(const std::vector<float> &input) const;
};

} // namespace sonvale::WeightInterpolation
