/*
 * Checks segmentation settings and derives the two thresholds a run works with. Without an
 * explicit silence threshold, the speech threshold is the detector's and silence lies an offset
 * below it; with one, speech lies an offset above silence. speechThreshold therefore comes first,
 * and its result is the base for effectiveNegativeThreshold.
 */
#include "Sonvale/VAD/VadSegmentationConfig.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace sonvale {
namespace {

// Written so that NaN, which fails every comparison, is refused too.
void requireAtLeastZero(double value, const char *field) {
    if (!(value >= 0.0))
        throw std::invalid_argument(std::string(field) + " must be at least 0");
}

// Both ends are allowed; not-a-number fails the comparisons and is refused.
void requireUnitInterval(double value, const char *field) {
    if (!(value >= 0.0 && value <= 1.0))
        throw std::invalid_argument(std::string(field) + " must be between 0 and 1");
}

} // namespace

VadSegmentationConfig VadSegmentationConfig::make(double minSpeechDuration, double minSilenceDuration,
                                                  double maxSpeechDuration, double speechPadding,
                                                  float silenceThresholdForSplit,
                                                  std::optional<float> negativeThreshold, float negativeThresholdOffset,
                                                  double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech) {
    // Filled by position, so the order must match the field declarations; swapped neighbours of
    // the same type would compile unnoticed.
    VadSegmentationConfig config{minSpeechDuration,       minSilenceDuration,       maxSpeechDuration,
                                 speechPadding,           silenceThresholdForSplit, negativeThreshold,
                                 negativeThresholdOffset, minSilenceAtMaxSpeech,    useMaxPossibleSilenceAtMaxSpeech};
    config.validate();
    return config;
}

void VadSegmentationConfig::validate() const {
    requireUnitInterval(silenceThresholdForSplit, "silenceThresholdForSplit");
    requireAtLeastZero(minSpeechDuration, "minSpeechDuration");
    requireAtLeastZero(minSilenceDuration, "minSilenceDuration");
    requireAtLeastZero(speechPadding, "speechPadding");
    requireAtLeastZero(negativeThresholdOffset, "negativeThresholdOffset");
    requireAtLeastZero(minSilenceAtMaxSpeech, "minSilenceAtMaxSpeech");
    // Zero is refused here, unlike for the other durations, while infinity passes as no limit.
    if (!(maxSpeechDuration > 0.0))
        throw std::invalid_argument("maxSpeechDuration must be greater than 0");
    if (negativeThreshold)
        requireUnitInterval(*negativeThreshold, "negativeThreshold");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold)
        return *negativeThreshold;
    // 0.5 less 0.15 gives 0.35; 0.1 less 0.15 would be negative, where no probability could count
    // as silence, so 0.01 is used.
    const float lowered = baseThreshold - negativeThresholdOffset;
    return lowered <= 0.01F ? 0.01F : lowered;
}

float VadSegmentationConfig::speechThreshold(float detectorThreshold) const {
    if (!negativeThreshold)
        return detectorThreshold;
    // 0.3 plus 0.15 gives 0.45; 0.95 plus 0.15 is cut to 1, which a probability can still reach.
    const float raised = *negativeThreshold + negativeThresholdOffset;
    return raised > 1.0F ? 1.0F : raised;
}

} // namespace sonvale
