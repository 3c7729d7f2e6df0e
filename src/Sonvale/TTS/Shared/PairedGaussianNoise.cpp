/*
 * Makes normally distributed samples two at a time with the Box-Muller transform, handing out the
 * cosine one first and keeping the sine one for the next call.
 */
#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"

#include <cmath>

namespace sonvale {
namespace {

// The top 24 bits of a step plus one, over 2^24: exact in single precision and never 0.
float unitFromTop24Bits(std::uint64_t word) noexcept {
    // A word of 0 gives 2^-24, and one with all bits set gives exactly 1.
    return static_cast<float>((word >> 40) + 1) * 0x1.0p-24F;
}

} // namespace

PairedGaussianNoise::PairedGaussianNoise(std::uint64_t seed) noexcept
    : generator_(seed == 0 ? SplitMix64::increment : seed) {}

float PairedGaussianNoise::next() noexcept {
    if (holdsSpare_) {
        holdsSpare_ = false;
        return spare_;
    }
    constexpr float twoPiTowardZero = 0x1.921FB4p+2F;
    const float u1 = unitFromTop24Bits(generator_.next());
    const float u2 = unitFromTop24Bits(generator_.next());
    // Since u1 lies between 2^-24 and 1, the logarithm is finite and the radius runs from 0 to
    // about 5.77.
    const float radius = std::sqrt(-2.0F * std::log(u1));
    const float angle = u2 * twoPiTowardZero;
    spare_ = radius * std::sin(angle);
    holdsSpare_ = true;
    return radius * std::cos(angle);
}

void PairedGaussianNoise::fill(float* values, std::size_t count) noexcept {
    // A spare carries over between calls: filling 3 values and then 1 gives the same sequence as
    // filling 4.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = next();
}

} // namespace sonvale
