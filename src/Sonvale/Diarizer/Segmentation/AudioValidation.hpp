#pragma once

#include "Sonvale/Diarizer/Core/AudioValidationResult.hpp"

#include <span>
#include <vector>

namespace sonvale {

// Sanity checks of the chunked diarizer's inputs; they report and never fail.
struct AudioValidation {
    // Samples are taken as 16 kHz: at least one second, some samples, an RMS level of at least 0.01.
    static AudioValidationResult validateAudio(std::span<const float> samples);
    // Non-empty, finite, and a Euclidean norm above 0.1.
    static bool validateEmbedding(std::span<const float> embedding);
};

} // namespace sonvale
