/*
 * Builds the errors of the speaker timeline. Each factory pairs one kind with a finished sentence
 * that quotes the offending numbers, and the private constructor passes both on to the platform
 * error under one shared domain.
 */
#include "Sonvale/Diarizer/DiarizerTimelineError.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace sonvale {
namespace {

constexpr const char *kDomain = "Sonvale.DiarizerTimelineError";

// Serves both misaligned kinds, which differ only in the word put into the sentence: "finalized",
// 10 and 4 give "The number of finalized predictions (10) isn't a multiple of the speaker count
// (4)."
std::string misalignedMessage(const char *which, std::int64_t count, std::int64_t speakers) {
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(speakers) + ").";
}

// Shortest text that reads back to the same float ("0.08", "inf", "nan").
std::string shortestText(float value) {
    char buffer[32];
    // to_chars writes no terminating zero, so the string is cut at result.ptr. The shortest form
    // of a float is far below 32 characters, sign and exponent included.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

// The enumerator's position becomes the numeric code of the base error (0 for
// misalignedFinalizedPredictions, 3 for unrepresentableDuration), so reordering the enum changes
// the codes.
DiarizerTimelineError::DiarizerTimelineError(DiarizerTimelineErrorKind kind, std::string description)
    : platform::Error(kDomain, static_cast<int>(kind), std::move(description)), kind_(kind) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count, std::int64_t speakers) {
    return {DiarizerTimelineErrorKind::misalignedFinalizedPredictions, misalignedMessage("finalized", count, speakers)};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count, std::int64_t speakers) {
    return {DiarizerTimelineErrorKind::misalignedTentativePredictions, misalignedMessage("tentative", count, speakers)};
}

DiarizerTimelineError DiarizerTimelineError::invalidSpeakerCount(std::int64_t speakers) {
    return {DiarizerTimelineErrorKind::invalidSpeakerCount,
            "A diarizer timeline needs at least one speaker slot, not " + std::to_string(speakers) + "."};
}

DiarizerTimelineError DiarizerTimelineError::unrepresentableDuration(float seconds, float frameDurationSeconds) {
    return {DiarizerTimelineErrorKind::unrepresentableDuration, "A duration of " + shortestText(seconds) +
                                                                    " seconds can't be counted in frames of " +
                                                                    shortestText(frameDurationSeconds) + " seconds."};
}

} // namespace sonvale
