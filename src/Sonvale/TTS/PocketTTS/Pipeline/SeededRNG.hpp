#pragma once

#include <array>
#include <cstdint>

namespace sonvale {

// The generator behind PocketTTS's flow noise: xoshiro256** seeded with the first four SplitMix64
// outputs of the seed, so that a seed (0 included) fixes every frame's noise. A plain value: callers
// pass it by reference through consecutive frames so they continue one sequence.
struct SeededRNG {
    std::array<std::uint64_t, 4> state{};

    explicit SeededRNG(std::uint64_t seed) noexcept;

    std::uint64_t next() noexcept;
    // A uniform integer in [0, bound) by the multiply-shift method with rejection; bound > 0.
    std::uint32_t nextBelow(std::uint32_t bound) noexcept;

    bool operator==(const SeededRNG &) const = default;
};

} // namespace sonvale
