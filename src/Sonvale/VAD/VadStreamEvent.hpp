#pragma once

#include <cstdint>
#include <optional>

namespace sonvale {

// A start or an end of speech in a live stream, at a sample position from the stream's start; `time`
// is present only when the caller asked for seconds.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent &) const = default;
};

} // namespace sonvale
