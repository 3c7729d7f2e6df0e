#pragma once

#include "Sonvale/ASR/Shared/CommitReason.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace sonvale {

// One state of a punctuation commit layer, as handed to its update callback.
struct CommitLayerUpdate {
    // All text committed so far; it only grows until a reset.
    std::string committedText;
    // The uncommitted tail that the next partial result replaces.
    std::string ghostText;
    // Always committedText immediately followed by ghostText.
    std::string totalText;
    // What the operation that made the update did; absent for a partial result without a mark and for a
    // reset.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

} // namespace sonvale
