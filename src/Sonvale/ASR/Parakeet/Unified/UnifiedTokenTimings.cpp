/*
 * Gives each emitted piece a one-frame timing and trims the previous timing where a new one
 * begins.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"

#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/StringUtils.hpp"

#include <algorithm>

namespace sonvale::UnifiedTokenTimings {

TokenTiming timingOf(const std::string &piece, std::int64_t tokenId, std::int64_t frame, double secondsPerFrame,
                     float confidence) {
    // At 0.08 seconds per frame, frame 10 runs from 0.80 to 0.88.
    const double start = secondsPerFrame * static_cast<double>(frame);
    std::string text = piece;
    StringUtils::replaceAll(text, "\u2581", " ");
    return {std::move(text), static_cast<int>(tokenId), start, start + secondsPerFrame, confidence};
}

void appendClipped(std::vector<TokenTiming> &timings, TokenTiming timing) {
    // A second token on the same frame leaves the first with zero length; max keeps an end from
    // falling before its own start.
    if (!timings.empty() && timings.back().endTime > timing.startTime)
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    timings.push_back(std::move(timing));
}

} // namespace sonvale::UnifiedTokenTimings
