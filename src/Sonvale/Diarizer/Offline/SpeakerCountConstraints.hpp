#pragma once

#include "Sonvale/Shared/AppLogger.hpp"

#include <cstdint>
#include <optional>

namespace sonvale {

// Bounds on the number of speakers, resolved against the number of training embeddings: never above it, never
// below 1, and the lower bound never above the upper one.
struct SpeakerCountConstraints {
    // Set when the bounds coincide.
    std::optional<std::int64_t> numSpeakers;
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);

    static const AppLogger &logger();

    bool operator==(const SpeakerCountConstraints &) const = default;
};

} // namespace sonvale
