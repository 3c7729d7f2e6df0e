/*
 * Turns the caller's Options into a configuration, correcting two values on the way in: the chunk
 * concurrency and the smallest seam gap. The getters therefore return the corrected values, and
 * the rest is taken as given.
 */
#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {
namespace {

// Shorter gaps are ordinary pauses between words, not seams worth repairing.
constexpr double kSmallestSeamGapSeconds = 0.5;

// The NaN test has to come first, because std::max(NaN, 0.5) returns its first argument, NaN.
double seamGapFloor(double seconds) {
    return std::isnan(seconds) ? kSmallestSeamGapSeconds : std::max(seconds, kSmallestSeamGapSeconds);
}

} // namespace

ASRConfig::ASRConfig() : ASRConfig(Options{}) {}

ASRConfig::ASRConfig(const Options &options)
    : sampleRate_(options.sampleRate), tdtConfig_(options.tdtConfig), encoderHiddenSize_(options.encoderHiddenSize),
      parallelChunkConcurrency_(std::max(options.parallelChunkConcurrency, 1)),
      streamingEnabled_(options.streamingEnabled), streamingThreshold_(options.streamingThreshold),
      melChunkContextOverride_(options.melChunkContext), dualDecodeArbitration_(options.dualDecodeArbitration),
      seamGapRepair_(options.seamGapRepair),
      seamGapRepairMinGapSeconds_(seamGapFloor(options.seamGapRepairMinGapSeconds)) {}

// Built on first use, so other static objects can ask for it during start-up.
const ASRConfig &ASRConfig::defaultConfig() {
    static const ASRConfig config;
    return config;
}

} // namespace sonvale
