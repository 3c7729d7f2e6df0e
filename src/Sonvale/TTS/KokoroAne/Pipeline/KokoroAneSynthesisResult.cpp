/*
 * Computes the length of a result and joins several results into one, in the order given.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"

#include <algorithm>

namespace sonvale {

// The sample count over the rate: 36,000 samples at 24,000 per second last 1.5 seconds. The rate
// must not be zero.
double KokoroAneSynthesisResult::durationSeconds() const noexcept {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

KokoroAneSynthesisResult KokoroAneSynthesisResult::concatenating(std::span<const KokoroAneSynthesisResult> results) {
    KokoroAneSynthesisResult joined;
    joined.sampleRate = results.empty() ? KokoroAneConstants::sampleRate : results.front().sampleRate;
    // all_of is true for an empty range, so the explicit check is what keeps the flag false when
    // there are no results.
    joined.usedFastVocoder = !results.empty() && std::all_of(results.begin(), results.end(),
                                                             [](const auto &result) { return result.usedFastVocoder; });
    // Samples are appended as they are, without resampling, so the results should share the first
    // one's rate.
    for (const KokoroAneSynthesisResult &result : results) {
        joined.samples.insert(joined.samples.end(), result.samples.begin(), result.samples.end());
        joined.encoderTokens += result.encoderTokens;
        joined.acousticFrames += result.acousticFrames;
        joined.inputIds.insert(joined.inputIds.end(), result.inputIds.begin(), result.inputIds.end());
        joined.predictedDurations.insert(joined.predictedDurations.end(), result.predictedDurations.begin(),
                                         result.predictedDurations.end());
        joined.timings += result.timings;
    }
    return joined;
}

} // namespace sonvale
