/*
 * Sizes the token window for joining overlapping stretches from the densest of them. With a usual
 * reach of 10, 40 tokens in 16384 samples and an overlap of 32768 samples give 1.5 * 80 = 120.
 */
#include "Sonvale/ASR/Shared/DenseSpeech.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

int denseMergeReach(int usualReach, std::size_t overlapSamples,
                    std::initializer_list<std::pair<std::size_t, std::size_t>> stretches) {
    double density = 0.0; // tokens per sample
    // Empty stretches are skipped to avoid dividing by zero.
    for (const auto &[tokens, samples] : stretches)
        if (samples > 0)
            density = std::max(density, static_cast<double>(tokens) / static_cast<double>(samples));
    return std::max(usualReach, static_cast<int>(std::ceil(1.5 * density * static_cast<double>(overlapSamples))));
}

} // namespace sonvale
