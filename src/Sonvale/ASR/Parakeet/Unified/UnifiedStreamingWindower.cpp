/*
 * Decides from the running sample count when the next window is due and which samples it spans,
 * moving consumedSamples to each planned end.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace sonvale {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted)
        return std::nullopt;
    const std::int64_t needed =
        consumedSamples == 0 ? config.chunkSamples() + config.rightSamples() : config.chunkSamples();
    std::int64_t end = consumedSamples + needed;
    if (totalSamples < end) {
        // Equality counts as a tail because the last regular window held back its look-ahead
        // frames.
        const bool tailLeft = consumedSamples < totalSamples || (consumedSamples == totalSamples && totalSamples > 0);
        if (!isFinal || !tailLeft)
            return std::nullopt;
        end = totalSamples;
    }
    // With several chunks left at the end of the stream, regular windows come first, so the caller
    // must keep asking until none is returned.
    const bool final = isFinal && end >= totalSamples;
    if (final)
        finalFlushEmitted = true;
    const std::int64_t frame = config.frameSamples;
    const std::int64_t earliest = std::max<std::int64_t>(end - config.windowSamples(), 0);
    // Rounds up, so the window never exceeds its limit: with 100-sample frames, 250 becomes 300.
    const std::int64_t start = (earliest + frame - 1) / frame * frame;
    consumedSamples = end;
    return WindowPlan{start, end, start / frame, final ? 0 : config.rightFrames};
}

} // namespace sonvale
