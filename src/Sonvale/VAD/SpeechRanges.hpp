#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

struct VadSegmentationConfig;

// A span of samples, `end` exclusive.
struct SpeechRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SpeechRange &) const = default;
};

// Speech ranges of a signal from one probability per 4,096-sample block: a block at or above
// `threshold` opens or extends speech, one below the configuration's silence threshold starts (or
// continues) a pause, and a pause of the minimum silence ends the range; over-long speech is cut at the
// best remembered pause; the ranges are then padded, sharing gaps narrower than two paddings.
std::vector<SpeechRange> detectSpeechSampleRanges(std::span<const float> probabilities, std::int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig &config);

// Widens ranges in order by `padding` on each side within [0, audioLength]; two ranges closer than
// two paddings share their gap, each taking half of it (rounded toward zero).
void padSpeechRanges(std::vector<SpeechRange> &ranges, std::int64_t padding, std::int64_t audioLength);

} // namespace sonvale
