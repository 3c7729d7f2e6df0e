#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
class MLFeatureProvider;
} // namespace platform::ml

// One chunk of phoneme ids to 24 kHz audio with the two Varnel models. The text model predicts per
// token a duration (in frames) and two feature vectors; the synthesizer turns the durations into whole
// frame counts at the requested speed, repeats each token's features for its frames, and the acoustic
// model renders 600 samples per frame from them and seeded Gaussian noise. No state of its own.
//
// Features travel as flat channel-major arrays: channel c at time t of a T-step array lies at c·T + t.
class VarnelSynthesizer {
public:
    VarnelSynthesizer() = delete;

    // 600 samples per frame of the chunk, unchanged. Throws VarnelError: inputProcessingFailed for fewer
    // than 3 or more than 512 ids or a speed `checkSpeed` refuses (both before any model runs),
    // predictionFailed for a failed prediction, a missing or malformed output or a duration that gives
    // no frame count, durationOverflow past 4000 frames.
    static std::vector<float> synthesize(std::span<const std::int32_t> inputIds, float speed, std::uint64_t noiseSeed,
                                         const platform::ml::Model &text, const platform::ml::Model &acoustic);

    // Refuses, with VarnelError::inputProcessingFailed, a speed that is not above 0 (NaN included) or
    // not a finite number up to 4: past that every token falls onto its one-frame floor.
    static void checkSpeed(float speed);

    // Frames per token: duration / speed in single precision, rounded half to even, at least 1. A token
    // whose quotient is not finite fails with VarnelError::predictionFailed naming "duration"; counts are
    // held below 2^31 so that their sum cannot wrap (any such count is far past the frame limit).
    static std::vector<std::int64_t> frameCounts(std::span<const float> durations, float speed);

    // Repeats every token's value counts[j] times in each of `channels` channels: N·channels values in,
    // channels · sum(counts) out, both channel-major.
    static std::vector<float> expand(std::span<const float> features, std::int64_t channels,
                                     std::span<const std::int64_t> counts);

    // The named output as channels × time values, channel-major, whatever its strides. Throws
    // VarnelError::predictionFailed when it is missing, not Float32, or its shape is not [..., time] with
    // channels × time elements.
    static std::vector<float> readChannelsByTime(const platform::ml::MLFeatureProvider &outputs,
                                                 const std::string &name, std::int64_t channels, std::int64_t time);
};

} // namespace sonvale
