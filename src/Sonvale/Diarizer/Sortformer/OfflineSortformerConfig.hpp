#pragma once

#include "Sonvale/ModelNames.hpp"

namespace sonvale {

// Configuration of the offline Sortformer diarizer: fixed windows of `windowOutputFrames` output frames
// (80 ms each) that overlap by `overlapOutputFrames`. Only the precision and the overlap can be chosen.
struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    static constexpr int windowOutputFrames = 384;
    static constexpr int subsamplingFactor = 8;
    static constexpr int numSpeakers = 4;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    // Any value is accepted; a run clamps it to 0 … windowOutputFrames − 1.
    int overlapOutputFrames = 100;

    OfflineSortformerConfig() = default;
    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, int overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // Mel frames per window (3,072).
    static constexpr int windowMelFrames = windowOutputFrames * subsamplingFactor;

    bool operator==(const OfflineSortformerConfig &) const = default;

    // fp16 with an overlap of 100 frames (8 s).
    static OfflineSortformerConfig offlineV2_1() { return {}; }
};

} // namespace sonvale
