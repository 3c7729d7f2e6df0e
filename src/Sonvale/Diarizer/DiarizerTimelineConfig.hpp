#pragma once

#include "Sonvale/Diarizer/DiarizerActivityType.hpp"

#include <cstdint>
#include <optional>

namespace sonvale {

// Settings of a speaker timeline, counted in frames of `frameDurationSeconds`. A plain value: fields are
// stored as given; the timeline itself refuses a slot count below 1.
struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    // A silent slot starts speaking on a prediction strictly above this.
    float onsetThreshold = 0.5f;
    // A speaking slot keeps speaking while its prediction is at or above this.
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    // Runs shorter than this (before padding) are dropped.
    std::int64_t minFramesOn = 0;
    // Gaps of at most this many frames between padded runs are bridged.
    std::int64_t minFramesOff = 0;
    // Finalized frames of predictions kept for lookups; absent keeps all of them.
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    // Whether segments are also recorded in the timeline's speakers, not only returned.
    bool storeSegments = true;

    // The same settings with the pads and minimum durations given in seconds; each becomes the nearest
    // frame count (halves away from zero). Throws DiarizerTimelineError when a count is not representable.
    static DiarizerTimelineConfig withDurations(std::optional<std::int64_t> numSpeakers,
                                                std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                                float minDurationOn, float minDurationOff,
                                                DiarizerActivityType activityType,
                                                std::optional<std::int64_t> maxStoredFrames, bool storeSegments);

    // Thresholds 0.5, no padding or minimum durations, no storage cap, sigmoids, segments stored.
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    // defaultConfig with 4 slots of 0.08 seconds.
    static const DiarizerTimelineConfig &sortformerDefault();

    // Views of the frame fields in seconds; the setters round as withDurations does.
    float onsetPadSeconds() const { return secondsOf(onsetPadFrames); }
    float offsetPadSeconds() const { return secondsOf(offsetPadFrames); }
    float minDurationOn() const { return secondsOf(minFramesOn); }
    float minDurationOff() const { return secondsOf(minFramesOff); }
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    bool operator==(const DiarizerTimelineConfig &) const = default;

private:
    float secondsOf(std::int64_t frames) const { return frameDurationSeconds * static_cast<float>(frames); }
};

} // namespace sonvale
