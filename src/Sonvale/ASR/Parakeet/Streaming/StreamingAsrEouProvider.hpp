#pragma once

#include <cstdint>
#include <vector>

namespace sonvale {

// A streaming recognizer that reports when it confirmed the end of an utterance.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // The times in milliseconds from the start of the stream at which an end of utterance was confirmed.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

} // namespace sonvale
