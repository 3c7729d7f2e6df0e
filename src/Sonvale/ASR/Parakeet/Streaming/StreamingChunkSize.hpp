#pragma once

#include "Sonvale/Repo.hpp"

#include <string>

namespace sonvale {

// The three chunk sizes of the end-of-utterance streaming models. The 320 ms models take 630 ms of
// audio per chunk (their latency includes look-ahead), so `durationMs` is 630 for them.
class StreamingChunkSize {
public:
    enum Case { ms160, ms320, ms1280 };

    constexpr StreamingChunkSize(Case value) : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    int chunkSamples() const noexcept;
    int melFrames() const noexcept;
    int durationMs() const noexcept;
    std::string modelSubdirectory() const;
    int validOutputLen() const noexcept;
    int preCacheSize() const noexcept;
    int shiftSamples() const noexcept;
    // Milliseconds of one decoded encoder frame: 40 for ms160, 80 otherwise.
    int frameDurationMs() const noexcept;
    Repo repo() const;

private:
    Case value_;
};

} // namespace sonvale
