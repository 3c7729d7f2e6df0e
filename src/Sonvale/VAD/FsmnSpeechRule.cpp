/*
 * Turns silence probabilities into segments in one pass, keeping a running speech count and at
 * most one open segment. Each frame updates the count, which then opens, keeps or closes the
 * segment. The length cut comes last, so a frame closes at most one segment.
 */
#include "Sonvale/VAD/FsmnSpeechRule.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sonvale {
namespace {

constexpr float kSpeechSilenceCeiling = 0.2F;
constexpr std::size_t kWindow = 20;
constexpr int kStartAbove = 14;
constexpr int kStayAboveAfterSpeech = 15;
constexpr int kStayAboveAfterSilence = 14;
constexpr std::int64_t kStartBackOff = 35;
constexpr int kEndFrames = 80;
constexpr std::int64_t kEndBackOff = 70;
constexpr std::int64_t kLongestSegment = 6000;
constexpr std::int64_t kFrameMs = 10;

} // namespace

std::vector<FsmnVadSegment> decideFsmnSegments(std::span<const float> silenceProbabilities) {
    std::vector<FsmnVadSegment> segments;
    std::array<int, kWindow> ring{};
    int sum = 0;
    bool open = false;
    std::int64_t start = 0;
    int silentRun = 0;
    bool previousCounted = false;

    const auto frames = static_cast<std::int64_t>(silenceProbabilities.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        const int speech = silenceProbabilities[static_cast<std::size_t>(i)] <= kSpeechSilenceCeiling ? 1 : 0;
        // The ring starts as zeros, so all-speech input opens at frame 14, once 15 frames are
        // counted, with the start clamped to 0.
        auto &slot = ring[static_cast<std::size_t>(i) % kWindow];
        sum += speech - slot;
        slot = speech;

        if (!open) {
            if (sum > kStartAbove) {
                open = true;
                start = std::max<std::int64_t>(0, i - kStartBackOff);
                silentRun = 0;
                previousCounted = true;
            }
        } else {
            // A steady sum of 15 fails after a counted frame but passes after an uncounted one, so
            // the silent run keeps restarting.
            const bool counted = sum > (previousCounted ? kStayAboveAfterSpeech : kStayAboveAfterSilence);
            previousCounted = counted;
            if (counted) {
                silentRun = 0;
            } else if (++silentRun >= kEndFrames) {
                // If frames 100 to 179 do not count, the segment closes at 179 and ends at frame
                // 109, or 1,090 ms.
                segments.push_back({start * kFrameMs, (i - kEndBackOff) * kFrameMs});
                open = false;
            }
        }
        if (open && i - start >= kLongestSegment) {
            segments.push_back({start * kFrameMs, i * kFrameMs});
            open = false;
        }
    }
    // Audio that stops inside a segment ends it at the full length, without back-off.
    if (open)
        segments.push_back({start * kFrameMs, frames * kFrameMs});
    return segments;
}

} // namespace sonvale
