/*
 * Turns optional speaker-count requests into one consistent pair of bounds. An exact count
 * overrides both limits, and missing limits default to 1 and to the number of embeddings. Both
 * bounds are then capped by the embeddings and raised to at least 1.
 */
#include "Sonvale/Diarizer/Offline/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

namespace sonvale {
namespace {

std::int64_t boundedByEmbeddings(std::int64_t value, std::int64_t numEmbeddings) {
    // Capping comes before the floor of 1, so zero embeddings or a negative request still gives 1.
    const std::int64_t bounded = std::min(value, numEmbeddings);
    return bounded < 2 ? 1 : bounded;
}

} // namespace

const AppLogger &SpeakerCountConstraints::logger() {
    static const AppLogger instance("SpeakerCountConstraints");
    return instance;
}

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    const std::int64_t upper =
        boundedByEmbeddings(numSpeakers.value_or(maxSpeakers.value_or(numEmbeddings)), numEmbeddings);
    std::int64_t lower = boundedByEmbeddings(numSpeakers.value_or(minSpeakers.value_or(1)), numEmbeddings);
    // The upper bound wins a conflict: with 10 embeddings, a minimum of 5 and a maximum of 3
    // become 3 and 3, which also sets numSpeakers.
    if (upper < lower) {
        logger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                         "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    SpeakerCountConstraints resolved;
    resolved.minSpeakers = lower;
    resolved.maxSpeakers = upper;
    if (lower == upper)
        resolved.numSpeakers = lower;
    logger().debug("Resolved constraints: numSpeakers=" +
                   (resolved.numSpeakers ? std::to_string(*resolved.numSpeakers) : std::string("nil")) +
                   ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return resolved;
}

} // namespace sonvale
