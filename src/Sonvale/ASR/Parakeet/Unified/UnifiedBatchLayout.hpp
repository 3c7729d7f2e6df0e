#pragma once

#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <vector>

namespace sonvale {

// How the offline engine cuts a recording: windows of 15 seconds in whole encoder frames, overlapping
// by 2 seconds (at most half a window) in whole frames.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const noexcept;
    std::int64_t overlapSamples() const noexcept;
    std::int64_t strideSamples() const noexcept { return windowSamples() - overlapSamples(); }
    // Window starts: 0, then every stride whose window still reaches past the overlap; none for an
    // empty recording. A window ends at start + windowSamples() or at the end of the recording.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

} // namespace sonvale
