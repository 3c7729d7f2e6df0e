/*
 * Computes the numbers around the decoder: how many frames to make, which token each frame takes,
 * the time grid, the starting noise and the Euler step. The functions share no state, so equal
 * arguments give equal results. tokensIndex and featuresLength report unusable sizes as
 * LuxTtsError; the others rely on the caller's arguments.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsSolver.hpp"

#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cmath>

namespace sonvale::LuxTtsSolver {

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> times(static_cast<std::size_t>(numSteps) + 1);
    for (int j = 0; j <= numSteps; ++j) {
        const double s = static_cast<double>(j) / numSteps;
        times[static_cast<std::size_t>(j)] = tShift * s / ((tShift - 1.0) * s + 1.0);
    }
    return times;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    const std::int64_t per = featuresLength / tokensCount;
    if (per < 1)
        throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    // Filling with tokensCount first leaves the tail on the pad slot. With 10 frames and 3 tokens,
    // per is 3: frames 0 to 8 get 0,0,0,1,1,1,2,2,2 and frame 9 keeps 3.
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (std::int64_t f = 0; f < per * tokensCount; ++f)
        index[static_cast<std::size_t>(f)] = f / per;
    return index;
}

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
    // With 200 prompt frames, 40 prompt tokens and 60 text tokens, speed 1 gives 300 frames and
    // speed 1.3 gives ceil(230.77) = 231. A zero token count or speed yields infinity or NaN,
    // which the check below refuses before the cast, where it would be undefined.
    const double generated = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                                       static_cast<double>(textTokenCount) / speed);
    const double total = static_cast<double>(promptFrames) + generated;
    // 2^63 is the first double past the largest signed 64-bit integer.
    if (!std::isfinite(total) || total >= 0x1.0p63 || total < -0x1.0p63)
        throw LuxTtsError::inputTooLong("features length estimate " + platform::formatNumber(total) +
                                        " does not fit a 64-bit integer (speed too small)");
    return promptFrames + static_cast<std::int64_t>(generated);
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast) {
    std::vector<double> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        // Algebraically the same as x + (tNext − tCur)·v, though rounded differently. With x = 1,
        // v = 2, tCur = 0.2 and tNext = 0.5, x0 is 0.6, x1 is 2.6 and the result is 1.6.
        result[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
    return result;
}

std::vector<float> gaussianNoise(std::size_t count, std::uint64_t seed) {
    // −2·ln of the smallest normal double, and 2π times it: the values a zero draw is replaced by.
    constexpr double radiusOfZero = 1416.7928370645282;
    constexpr double angleOfZero = 1.3980551375161837e-307;
    constexpr double twoPi = 6.283185307179586;
    SplitMix64 generator(seed == 0 ? 0xdeadbeefcafebabeULL : seed);
    std::vector<float> values(count);
    for (auto &value : values) {
        // Two separate statements fix the order of the draws; inside one expression the compiler
        // could evaluate them either way and change the noise for a seed.
        const double u1 = generator.nextDouble();
        const double u2 = generator.nextDouble();
        const double r = u1 > 0 ? std::sqrt(-2.0 * std::log(u1)) : std::sqrt(radiusOfZero);
        const double angle = u2 > 0 ? twoPi * u2 : angleOfZero;
        value = static_cast<float>(r * std::cos(angle));
    }
    return values;
}

} // namespace sonvale::LuxTtsSolver
