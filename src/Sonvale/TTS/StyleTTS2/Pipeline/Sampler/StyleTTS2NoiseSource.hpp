#pragma once

#include "Sonvale/TTS/Shared/SplitMix64.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvale {

// The seeded Gaussian noise of the diffusion sampler: SplitMix64 steps turned into standard-normal values by
// the cosine branch of Box–Muller in double precision. Seed 0 stands for 0xDEADBEEFCAFEBABE, so "no seed"
// and that seed give the same noise. Copying the value copies the stream.
class StyleTTS2NoiseSource {
public:
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

    explicit StyleTTS2NoiseSource(std::uint64_t seed) noexcept : generator_(seed == 0 ? zeroSeedReplacement : seed) {}

    // Two steps: u1 then u2, a uniform of exactly 0 raised to the smallest normal double.
    float nextGaussian() noexcept;
    // `count` draws in order, the same values as `count` calls of nextGaussian().
    std::vector<float> nextGaussianArray(std::size_t count);

    std::uint64_t state() const noexcept { return generator_.state; }

private:
    double nextUniform() noexcept;

    SplitMix64 generator_;
};

} // namespace sonvale
