/*
 * Computes a falling list of noise levels by interpolating linearly between the rho-th roots of
 * the two limits and raising back to rho.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <stdexcept>

namespace sonvale {

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
    if (numSteps < 2)
        throw std::invalid_argument("karrasSigmas needs at least 2 steps, got " + std::to_string(numSteps));
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
    for (int i = 0; i < numSteps; ++i) {
        // With limits 1 and 9, rho 2 and three steps, the roots run 3, 2, 1 and the result is 9,
        // 4, 1, 0. A single step would divide by zero here.
        const double ramp = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas[static_cast<std::size_t>(i)] = std::pow(a + ramp * (b - a), rho);
    }
    return sigmas;
}

} // namespace sonvale
