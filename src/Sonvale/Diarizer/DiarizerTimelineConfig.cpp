/*
 * Builds timeline configurations and turns paddings and minimum durations from seconds into whole
 * frames. The setters convert with the frame duration held at the time of the call and keep only
 * the count. Changing the frame duration later therefore leaves the counts alone but alters the
 * seconds they stand for.
 */
#include "Sonvale/Diarizer/DiarizerTimelineConfig.hpp"

#include "Sonvale/Diarizer/DiarizerFrames.hpp"

namespace sonvale {

DiarizerTimelineConfig DiarizerTimelineConfig::withDurations(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(config.numSpeakers);
    // Has to precede the four setters below, which read it: 0.25 seconds becomes 3 frames at 0.08
    // (3.125 rounded) but 5 at 0.05.
    config.frameDurationSeconds = frameDurationSeconds.value_or(config.frameDurationSeconds);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers;
    config.frameDurationSeconds = frameDurationSeconds;
    return config;
}

const DiarizerTimelineConfig &DiarizerTimelineConfig::sortformerDefault() {
    // Built once, on the first call, even when threads race; callers share this constant object
    // and copy it to change settings.
    static const DiarizerTimelineConfig config = defaultConfig(4, 0.08f);
    return config;
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    // A conversion that throws does so before the assignment, so the previous count stays.
    minFramesOn = framesForSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = framesForSeconds(seconds, frameDurationSeconds);
}

} // namespace sonvale
