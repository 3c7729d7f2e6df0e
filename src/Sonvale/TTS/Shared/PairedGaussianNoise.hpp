#pragma once

#include <cstddef>
#include <cstdint>

#include "Sonvale/TTS/Shared/SplitMix64.hpp"

namespace sonvale {

// Seeded standard-normal noise for the small English engines, made in Box-Muller pairs on the
// SplitMix64 step: each pair takes two steps a then b, turns their top 24 bits into single-precision
// uniforms in (0, 1] and gives r·cos θ now and r·sin θ on the next draw, all in single precision with
// θ = u_b · 6.283185 (0x40C90FDA, one float step below 2π, as the models were trained with).
// A seed of 0 starts the state at the generator's increment instead. The draw order is part of the
// output: callers fill their arrays in the order their model expects.
class PairedGaussianNoise {
public:
    explicit PairedGaussianNoise(std::uint64_t seed) noexcept;

    float next() noexcept;

    // Fills values[0 ..< count] with consecutive draws.
    void fill(float* values, std::size_t count) noexcept;

private:
    SplitMix64 generator_;
    float spare_ = 0.0F;
    bool holdsSpare_ = false;
};

} // namespace sonvale
