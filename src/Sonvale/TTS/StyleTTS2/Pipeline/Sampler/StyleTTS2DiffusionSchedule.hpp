#pragma once

#include <vector>

namespace sonvale {

// The Karras noise schedule of the diffusion sampler. The fused sampler stage takes no schedule as input;
// this is the schedule it was built with.
class StyleTTS2DiffusionSchedule {
public:
    StyleTTS2DiffusionSchedule() = delete;

    // numSteps levels falling from sigmaMax to sigmaMin evenly in sigma^(1/rho), then 0: numSteps + 1 values.
    // Throws std::invalid_argument for fewer than 2 steps.
    static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

} // namespace sonvale
