#pragma once

#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <optional>

namespace sonvale {

// Plans the streaming windows of one stream from the number of samples received. The first window
// waits for its chunk and its look-ahead, every later one for one more chunk; each ends where its new
// audio ends and reaches back at most one window, starting on a frame boundary. At the end of the
// stream one last window reaches the last sample without look-ahead, so the frames held back as
// look-ahead get decoded too.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        std::int64_t startSample;        // a multiple of frameSamples
        std::int64_t endSample;          // one past the last sample
        std::int64_t startFrame;         // startSample / frameSamples
        std::int64_t rightContextFrames; // look-ahead frames not decoded with this window; 0 when final

        bool operator==(const WindowPlan &) const = default;
    };

    UnifiedConfig config;
    // Stream sample at which the last planned window ended.
    std::int64_t consumedSamples = 0;
    // Encoder frames of the stream already decoded; kept here for the engine, never read by the planner.
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    // The next window due with `totalSamples` received, or none; a planned window is recorded as consumed.
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
    void reset() noexcept {
        consumedSamples = 0;
        decodedFrames = 0;
        finalFlushEmitted = false;
    }
};

} // namespace sonvale
