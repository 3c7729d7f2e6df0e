#pragma once

#include <string>

namespace sonvale {

// One recognized word with its place in the audio (seconds from the start).
struct TimestampedSegment {
    double startTime = 0.0;
    double endTime = 0.0;
    std::string text;

    friend bool operator==(const TimestampedSegment &, const TimestampedSegment &) = default;
};

} // namespace sonvale
