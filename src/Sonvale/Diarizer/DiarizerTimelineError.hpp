#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>

namespace sonvale {

enum class DiarizerTimelineErrorKind {
    misalignedFinalizedPredictions,
    misalignedTentativePredictions,
    // A timeline needs at least one speaker slot: every frame count divides by it.
    invalidSpeakerCount,
    // A duration in seconds whose frame count is not a finite 64-bit integer (a zero frame duration).
    unrepresentableDuration,
};

// The error of the speaker timeline and of its value types.
class DiarizerTimelineError : public platform::Error {
public:
    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t speakers);
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t speakers);
    static DiarizerTimelineError invalidSpeakerCount(std::int64_t speakers);
    static DiarizerTimelineError unrepresentableDuration(float seconds, float frameDurationSeconds);

    DiarizerTimelineErrorKind kind() const noexcept { return kind_; }

private:
    DiarizerTimelineError(DiarizerTimelineErrorKind kind, std::string description);

    DiarizerTimelineErrorKind kind_;
};

} // namespace sonvale
