#pragma once

#include "platform/core/Uuid.hpp"

#include <compare>
#include <cstdint>
#include <string>

namespace sonvale {

// One speaker turn of a timeline slot over the frames [startFrame, endFrame). Segments compare and sort
// by their frames and slot only; their identity, activity and finalization state do not take part.
class DiarizerSegment {
public:
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0.0f);

    // A segment from times in seconds, each rounded to the nearest frame (halves away from zero).
    // Throws DiarizerTimelineError when a frame number is not representable (a zero frame duration).
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0.0f);

    platform::Uuid id;
    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;
    // Mean activity of the segment's active frames.
    float activity;

    float frameDurationSeconds() const noexcept { return frameDurationSeconds_; }
    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }
    // "Speaker 0" for slot 0.
    std::string speakerLabel() const;

    // True when the frame ranges overlap or touch.
    bool overlaps(const DiarizerSegment &other) const;
    // Takes the hull of both frame ranges and their length-weighted mean activity; identity, slot and
    // finalization state stay.
    void absorb(const DiarizerSegment &other);
    void extendEnd(std::int64_t toFrame);
    void extendStart(std::int64_t toFrame);

    friend bool operator==(const DiarizerSegment &a, const DiarizerSegment &b);
    friend std::strong_ordering operator<=>(const DiarizerSegment &a, const DiarizerSegment &b);

private:
    float frameDurationSeconds_;
};

} // namespace sonvale
