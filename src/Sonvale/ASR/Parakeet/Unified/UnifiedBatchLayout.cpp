/*
 * Turns the configured rates into sample counts rounded down to whole encoder frames and places
 * window starts one stride apart.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include <algorithm>

namespace sonvale {

std::int64_t UnifiedBatchLayout::windowSamples() const noexcept {
    const std::int64_t frame = config.frameSamples;
    // At 16000 Hz with 1280-sample frames, 187 whole frames fit, giving 239360 samples.
    return frame * (15 * config.sampleRate / frame);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept {
    const std::int64_t frame = config.frameSamples;
    return frame * (std::min(windowSamples() / 2, 2 * config.sampleRate) / frame);
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1)
        return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    if (stride >= totalSamples)
        return starts;
    // Needs a positive stride to end. A tail no longer than the overlap already lies inside the
    // previous window, so it gets no window of its own.
    for (std::int64_t start = stride; start < totalSamples; start += stride)
        if (start + overlapSamples() < totalSamples)
            starts.push_back(start);
    return starts;
}

} // namespace sonvale
