#pragma once

namespace sonvale {

// One decoded token of a long-audio chunk. `timestamp` is a global encoder frame (80 ms each) and
// `duration` the length in frames the decoder predicted for it.
struct ChunkToken {
    int token = 0;
    int timestamp = 0;
    float confidence = 0.0f;
    int duration = 0;

    bool operator==(const ChunkToken &) const = default;
};

} // namespace sonvale
