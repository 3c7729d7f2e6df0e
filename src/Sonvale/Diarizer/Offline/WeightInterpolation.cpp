/*
 * Resamples a series of weights to another length by linear interpolation. The constructor works
 * out two source indices and two weights for each output position, and interpolate only combines
 * them, so one object can serve many inputs.
 */
#include "Sonvale/Diarizer/Offline/WeightInterpolation.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength)
    : outputLength(outputLength) {
    // Must come before the resizing and the clamp: a negative outputLength would convert to a huge
    // size, and an inputLength of 0 would put the clamp's upper limit below its lower one.
    if (inputLength < 1 || outputLength < 1)
        throw OfflineDiarizationError::invalidConfiguration("Weight interpolation needs lengths of at least 1, got " +
                                                            std::to_string(inputLength) + " to " +
                                                            std::to_string(outputLength));
    const auto count = static_cast<std::size_t>(outputLength);
    lowerIndices.resize(count);
    upperIndices.resize(count);
    lowerWeights.resize(count);
    upperWeights.resize(count);
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const auto lastSource = static_cast<float>(inputLength - 1);
    for (std::size_t i = 0; i < count; ++i) {
        // Lines up the centres of the samples rather than their edges. From 2 values to 4, the
        // positions are -0.25, 0.25, 0.75 and 1.25, and the clamp then pulls the outer two to 0
        // and 1.
        float x = (static_cast<float>(i) + 0.5F) / scale - 0.5F;
        x = std::clamp(x, 0.0F, lastSource);
        const float floorX = std::floor(x);
        const auto lower = static_cast<std::int64_t>(floorX);
        // At the last source value both indices coincide, and the upper weight is 0 there.
        const std::int64_t upper = std::min(inputLength - 1, lower + 1);
        lowerIndices[i] = lower;
        upperIndices[i] = upper;
        upperWeights[i] = x - floorX;
        lowerWeights[i] = 1.0F - (x - floorX);
        maxSourceIndex = std::max(maxSourceIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float> &input) const {
    if (input.empty())
        return {};
    // Only the highest index read counts, not inputLength: shrinking 8 values to 2 reads up to
    // index 6, so 7 values are enough. Values beyond that index are ignored.
    if (static_cast<std::int64_t>(input.size()) <= maxSourceIndex)
        throw OfflineDiarizationError::processingFailed("Weight interpolation needs " +
                                                        std::to_string(maxSourceIndex + 1) + " values, got " +
                                                        std::to_string(input.size()));
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i)
        output[i] = input[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    input[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    return output;
}

} // namespace sonvale::WeightInterpolation
