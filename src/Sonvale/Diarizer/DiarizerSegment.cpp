/*
 * Builds speaker turns from frame numbers or from seconds, and merges, extends and orders them.
 * Frames are the stored form; seconds are rounded to frames on the way in.
 */
#include "Sonvale/Diarizer/DiarizerSegment.hpp"

#include "Sonvale/Diarizer/DiarizerFrames.hpp"

#include <algorithm>
#include <tuple>

namespace sonvale {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : id(platform::Uuid::random()), speakerIndex(speakerIndex), startFrame(startFrame), endFrame(endFrame),
      isFinalized(finalized), activity(activity), frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    // With frames of 0.5 s, a time of 1.3 s is 2.6 frames and becomes frame 3.
    return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds),
                           framesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

std::string DiarizerSegment::speakerLabel() const {
    return "Speaker " + std::to_string(speakerIndex);
}

bool DiarizerSegment::overlaps(const DiarizerSegment &other) const {
    // Both comparisons include equality, so [0, 10) and [10, 20) count as overlapping while [0,
    // 10) and [11, 20) do not.
    return other.endFrame >= startFrame && endFrame >= other.startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment &other) {
    // Both lengths are taken before the range is widened below, since the widened range may
    // include a gap that must not add weight.
    const auto ownFrames = static_cast<float>(length());
    const auto otherFrames = static_cast<float>(other.length());
    const float totalFrames = ownFrames + otherFrames;
    // 10 frames at 0.8 and 30 frames at 0.4 give (8 + 12) / 40 = 0.5; two empty segments give 0
    // instead of a division by zero.
    activity = totalFrames > 0 ? (activity * ownFrames + other.activity * otherFrames) / totalFrames : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void DiarizerSegment::extendEnd(std::int64_t toFrame) {
    // An earlier frame changes nothing, so the segment can grow here but not shrink.
    endFrame = std::max(endFrame, toFrame);
}

void DiarizerSegment::extendStart(std::int64_t toFrame) {
    startFrame = std::min(startFrame, toFrame);
}

bool operator==(const DiarizerSegment &a, const DiarizerSegment &b) {
    return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
}

std::strong_ordering operator<=>(const DiarizerSegment &a, const DiarizerSegment &b) {
    // Compares start, then end, then slot, the same fields as operator==, so equal ordering and
    // equality agree.
    return std::tie(a.startFrame, a.endFrame, a.speakerIndex) <=> std::tie(b.startFrame, b.endFrame, b.speakerIndex);
}

} // namespace sonvale
