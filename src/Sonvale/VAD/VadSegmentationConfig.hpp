#pragma once

#include <optional>

namespace sonvale {

// How block probabilities become speech segments: hysteresis between a speech and a lower silence
// threshold, minimum speech and silence, a longest segment split at the best pause, and padding.
// Durations are in seconds. Build checked values with `make` (or check with `validate`); the
// segmentation also copes with unchecked ones, since every duration is saturated when it becomes a
// sample count.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    // Positive infinity: no limit.
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3F;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15F;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    static VadSegmentationConfig defaultConfig() { return {}; }

    // All nine fields in order; throws std::invalid_argument naming the first field out of range
    // (not-a-number included).
    static VadSegmentationConfig make(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                                      double speechPadding, float silenceThresholdForSplit,
                                      std::optional<float> negativeThreshold, float negativeThresholdOffset,
                                      double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);
    void validate() const;

    // `negativeThreshold` when set, else baseThreshold − offset, at least 0.01.
    float effectiveNegativeThreshold(float baseThreshold) const;
    // The speech threshold of a run: the detector's threshold, or negativeThreshold + offset (at most 1)
    // when an explicit silence threshold is set.
    float speechThreshold(float detectorThreshold) const;
    float silenceThreshold(float detectorThreshold) const {
        return effectiveNegativeThreshold(speechThreshold(detectorThreshold));
    }
};

} // namespace sonvale
