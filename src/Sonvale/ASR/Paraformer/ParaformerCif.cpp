/*
 * Turns per-frame weights into token embeddings in a single pass, with a running weight sum and a
 * weighted row sum that are reset together at each firing.
 */
#include "Sonvale/ASR/Paraformer/ParaformerCif.hpp"

#include "Sonvale/ASR/Paraformer/ParaformerConfig.hpp"

#include <algorithm>

namespace sonvale::ParaformerCif {

Fired integrateAndFireWithFireFrames(const std::vector<std::vector<float>> &encRows, const std::vector<float> &alphas) {
    const std::size_t width = encRows.empty() ? ParaformerConfig::encoderDim : encRows.front().size();
    Fired fired;
    float integrator = 0.0F;
    std::vector<float> accumulator(width, 0.0F);
    const auto addScaled = [&](float scale, const std::vector<float> &row) {
        for (std::size_t d = 0; d < width && d < row.size(); ++d)
            accumulator[d] += scale * row[d];
    };
    for (std::size_t i = 0; i < encRows.size(); ++i) {
        const float weight = alphas[i];
        const auto &row = encRows[i];
        integrator += weight;
        if (integrator < ParaformerConfig::cifThreshold) {
            addScaled(weight, row);
            continue;
        }
        // With a sum of 0.8 and a weight of 0.5, the remainder is 0.3: 0.2 of the row completes
        // this token and 0.3 starts the next.
        const float remainder = integrator - ParaformerConfig::cifThreshold;
        addScaled(weight - remainder, row);
        fired.embeddings.push_back(accumulator);
        fired.fireFrames.push_back(static_cast<int>(i));
        std::fill(accumulator.begin(), accumulator.end(), 0.0F);
        addScaled(remainder, row);
        integrator = remainder;
    }
    // A leftover of 0.6 becomes 1.05 and fires, while 0.5 becomes 0.95 and is dropped. The tail
    // embedding is not rescaled, so its weights add up to less than the usual 1.
    integrator += ParaformerConfig::cifTailThreshold;
    if (integrator >= ParaformerConfig::cifThreshold) {
        fired.embeddings.push_back(accumulator);
        fired.fireFrames.push_back(static_cast<int>(encRows.size()));
    }
    return fired;
}

} // namespace sonvale::ParaformerCif
