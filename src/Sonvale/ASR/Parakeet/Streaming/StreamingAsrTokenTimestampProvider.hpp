#pragma once

#include <cstdint>
#include <vector>

namespace sonvale {

// A streaming recognizer that keeps the start time of every token it emitted in the current stream.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // The emitted tokens' start times in milliseconds from the start of the stream.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

} // namespace sonvale
