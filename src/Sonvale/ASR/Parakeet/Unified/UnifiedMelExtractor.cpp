/*
 * Turns one audio window into the fixed-size mel input and length that the unified encoder takes.
 * features gets a frame-major spectrogram, forces it to totalFrames_ frames, normalizes it in
 * place through normalizePerFeature and then transposes it so that each bin's frames lie together.
 * The frame count is set at construction, so short audio changes the reported length and the
 * zeroed tail but not the shape.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : mel_(std::make_unique<AudioMelSpectrogram>(
          16000, static_cast<int>(nMels), 512, static_cast<int>(hopLength), 400, AudioMelSpectrogram::defaultPreemph, 1,
          AudioMelSpectrogram::defaultLogFloor, AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels_(nMels), windowSamples_(windowSamples), totalFrames_(windowSamples / hopLength + 1) {}

// Defaulted here and not in the header because unique_ptr needs the complete AudioMelSpectrogram
// type to delete it.
UnifiedMelExtractor::~UnifiedMelExtractor() = default;
UnifiedMelExtractor::UnifiedMelExtractor(UnifiedMelExtractor &&) noexcept = default;
UnifiedMelExtractor &UnifiedMelExtractor::operator=(UnifiedMelExtractor &&) noexcept = default;

std::pair<MLMultiArray, MLMultiArray> UnifiedMelExtractor::features(std::span<const float> window,
                                                                    std::int64_t validCount) {
    auto spectrogram =
        mel_->computeFlatTransposed(window, 0.0F, AudioMelSpectrogram::PaddingMode::center, totalFrames_);
    std::vector<float> &values = spectrogram.mel;
    // Pads with zeros or cuts, so the loops below can index totalFrames_ * nMels_ values.
    values.resize(static_cast<std::size_t>(totalFrames_ * nMels_), 0.0F);
    // Counts whole hops: 400 valid samples give 2 frames. A full window of 16000 samples has 101
    // frames but 100 valid ones, so its last frame is zeroed.
    const std::int64_t validFrames = std::clamp<std::int64_t>(validCount / hopLength, 0, totalFrames_);
    normalizePerFeature(values, totalFrames_, validFrames);

    MLMultiArray mel({1, nMels_, totalFrames_}, MLMultiArrayDataType::float32);
    float *target = mel.data<float>();
    for (std::int64_t i = 0; i < totalFrames_; ++i)
        for (std::int64_t j = 0; j < nMels_; ++j)
            target[j * totalFrames_ + i] = values[static_cast<std::size_t>(i * nMels_ + j)];
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {std::move(mel), std::move(length)};
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> values, std::int64_t frames,
                                              std::int64_t validFrames) const {
    // Without this exit the mean below would be 0 / 0, which is NaN.
    if (validFrames <= 0) {
        std::fill(values.begin(), values.end(), 0.0F);
        return;
    }
    const auto at = [&](std::int64_t i, std::int64_t j) -> float & {
        return values[static_cast<std::size_t>(i * nMels_ + j)];
    };
    const float n = static_cast<float>(validFrames);
    for (std::int64_t j = 0; j < nMels_; ++j) {
        float sum = 0.0F;
        for (std::int64_t i = 0; i < validFrames; ++i)
            sum += at(i, j);
        const float mean = sum / n;
        float squares = 0.0F;
        for (std::int64_t i = 0; i < validFrames; ++i)
            squares += (at(i, j) - mean) * (at(i, j) - mean);
        // Sample variance, divided by n - 1. A single valid frame divides by 1 instead of 0 and,
        // being its own mean, becomes 0.
        const float variance = squares / (validFrames > 1 ? n - 1.0F : 1.0F);
        // The small term keeps a bin with constant values from dividing by zero.
        const float deviation = std::sqrt(variance) + 0.00001F;
        for (std::int64_t i = 0; i < frames; ++i)
            at(i, j) = i < validFrames ? (at(i, j) - mean) / deviation : 0.0F;
    }
}

} // namespace sonvale
