/*
 * Measures audio samples and embeddings against fixed thresholds: audio problems are gathered as
 * messages, while an embedding gets a plain yes or no.
 */
#include "Sonvale/Diarizer/Segmentation/AudioValidation.hpp"

#include <cmath>

namespace sonvale {

namespace {

constexpr float sampleRate = 16000.0F;
constexpr float minimumDurationSeconds = 1.0F;
constexpr float minimumRms = 0.01F;
constexpr float minimumEmbeddingNorm = 0.1F;

float rootMeanSquare(std::span<const float> samples) {
    // Without this, empty input would compute 0/0, and NaN is not below the minimum, so the quiet
    // check would not report it.
    if (samples.empty())
        return 0.0F;
    float sumOfSquares = 0.0F;
    for (float sample : samples)
        sumOfSquares += sample * sample;
    return std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
}

} // namespace

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / sampleRate;
    // The checks do not stop at the first problem, so empty input collects all three messages;
    // isValid is derived from the list afterwards.
    if (result.durationSeconds < minimumDurationSeconds)
        result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty())
        result.issues.emplace_back("No audio data");
    if (rootMeanSquare(samples) < minimumRms)
        result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
    if (embedding.empty())
        return false;
    float sumOfSquares = 0.0F;
    // Each value is tested because the norm alone would accept an infinity, which exceeds the
    // minimum.
    for (float value : embedding) {
        if (!std::isfinite(value))
            return false;
        sumOfSquares += value * value;
    }
    return std::sqrt(sumOfSquares) > minimumEmbeddingNorm;
}

} // namespace sonvale
