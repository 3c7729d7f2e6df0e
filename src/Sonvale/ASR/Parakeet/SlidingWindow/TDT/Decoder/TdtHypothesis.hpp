#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include <optional>
#include <vector>

namespace sonvale {

// What decoding one model window produced. `timestamps`, `tokenDurations` and `tokenConfidences` run
// parallel to `ySequence`, `suppressedTimestamps` to `suppressedTokens`; frames are global.
struct TdtHypothesis {
    float score = 0.0F; // sum of the emitted tokens' confidences
    std::vector<int> ySequence;
    // Shares the state's hidden and cell arrays; its last token, cached output and time jump are those
    // the call began with.
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;
    std::vector<int> tokenDurations; // encoder frames
    std::vector<float> tokenConfidences;
    std::vector<int> suppressedTokens; // decoded before the emission threshold
    std::vector<int> suppressedTimestamps;
    std::optional<int> lastToken; // emitted or suppressed; none when nothing was decoded
};

} // namespace sonvale
