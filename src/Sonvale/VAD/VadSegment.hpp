#pragma once

#include <cstdint>

namespace sonvale {

// One speech segment in seconds.
struct VadSegment {
    double startTime = 0.0;
    double endTime = 0.0;

    double duration() const { return endTime - startTime; }
    // Times multiplied by the rate, truncated toward zero.
    std::int64_t startSample(double sampleRate) const { return static_cast<std::int64_t>(startTime * sampleRate); }
    std::int64_t endSample(double sampleRate) const { return static_cast<std::int64_t>(endTime * sampleRate); }
    std::int64_t sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

    bool operator==(const VadSegment &) const = default;
};

} // namespace sonvale
