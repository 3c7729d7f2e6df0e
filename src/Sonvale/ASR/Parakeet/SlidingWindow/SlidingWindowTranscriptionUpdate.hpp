#pragma once

#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// What a sliding-window recognizer publishes for one decoded window.
struct SlidingWindowTranscriptionUpdate {
    std::string text; // after vocabulary rescoring when boosting is configured
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int> tokenIds;             // the tokens this window added
    std::vector<TokenTiming> tokenTimings; // seconds of stream time
    // An empty list with boosting and nothing detected; none without boosting.
    std::optional<std::vector<std::string>> ctcDetectedTerms = std::nullopt;
    // None when nothing was applied or without boosting.
    std::optional<std::vector<std::string>> ctcAppliedTerms = std::nullopt;

    // The text of each token timing, in order.
    std::vector<std::string> tokens() const {
        std::vector<std::string> texts;
        texts.reserve(tokenTimings.size());
        for (const TokenTiming &timing : tokenTimings)
            texts.push_back(timing.token);
        return texts;
    }
};

} // namespace sonvale
