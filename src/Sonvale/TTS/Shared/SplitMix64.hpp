#pragma once

#include <cmath>
#include <cstdint>

namespace sonvale {

// The seeded generator behind every sampler and noise source of the synthesis engines: the SplitMix64
// step with its standard constants. The seed is the initial state as it is (0 included); a synthesis
// makes one generator and passes it by reference through its stages, so every draw follows from the
// seed. Everything is inline: a vocoder draws millions of values per utterance. The arithmetic below
// must not be contracted into fused multiply-adds (the library builds with -ffp-contract=off).
struct SplitMix64 {
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ULL;

    std::uint64_t state;

    explicit constexpr SplitMix64(std::uint64_t seed) noexcept : state(seed) {}

    constexpr std::uint64_t next() noexcept {
        state += increment;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // One step as a double in [0, 1): the top 53 bits times 2^-53, exact.
    constexpr double nextDouble() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // One step rounded to single precision; may be exactly 1.0 for a double within half a float step of 1.
    constexpr float nextUnitFloat() noexcept { return static_cast<float>(nextDouble()); }

    // One standard-normal value from two steps (u1 first, kept at least 1e-12, then u2): the cosine
    // branch of Box-Muller in double precision, rounded to single precision. The sine partner is dropped.
    float nextGaussian() noexcept {
        const double u1 = std::fmax(nextDouble(), 1e-12);
        const double u2 = nextDouble();
        constexpr double twoPi = 6.283185307179586;
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(twoPi * u2));
    }

    // One angle in [-pi, pi] from one step, in single precision, with pi rounded toward zero
    // (0x40490FDA) as the vocoders were trained with.
    float nextPhase() noexcept {
        constexpr float piTowardZero = 0x1.921FB4p+1F;
        const float u = nextUnitFloat();
        return (u + u) * piTowardZero + (-piTowardZero);
    }
};

} // namespace sonvale
