#pragma once

#include <cstdint>
#include <span>

namespace sonvale {
struct SplitMix64;
}

namespace sonvale::ChatterboxNanoSampler {

// Chooses the next speech token from `logits` (changed in place), in this order: temperature (when
// above 0 and not 1), top-k keeping every score tied with the k-th (when 1 <= topK < logits), top-p over
// the exp(score - max) weights (when below 1), the repetition penalty once per distinct token of
// `generated` (when not 1; ids outside the scores are ignored), then one draw of `rng` in proportion to
// the weights of the final scores. Exactly one draw is taken per call.
std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                    std::int64_t topK, float topP, float repetitionPenalty, SplitMix64 &rng);

} // namespace sonvale::ChatterboxNanoSampler
