/*
 * Draws repeatable Gaussian noise from one generator, whose state advances with each draw, so the
 * order of calls decides the values.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <cmath>
#include <limits>

namespace sonvale {

double StyleTTS2NoiseSource::nextUniform() noexcept {
    const double uniform = generator_.nextDouble();
    // ln(0) would make the draw infinite.
    return uniform == 0.0 ? std::numeric_limits<double>::min() : uniform;
}

float StyleTTS2NoiseSource::nextGaussian() noexcept {
    constexpr double twoPi = 6.283185307179586;
    // Separate statements fix the order of the two draws. The smallest u1 limits the magnitude to
    // about 37.6.
    const double u1 = nextUniform();
    const double u2 = nextUniform();
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(twoPi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::size_t count) {
    std::vector<float> values(count);
    for (float &value : values)
        value = nextGaussian();
    return values;
}

} // namespace sonvale
