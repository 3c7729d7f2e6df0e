#pragma once

#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

struct SplitMix64;
namespace platform::ml {
class Model;
class MLMultiArray;
} // namespace platform::ml

// The fixed buckets the flow and vocoder models run on: token positions of the flow input and mel frames
// of the flow output and vocoder input (480 samples each).
struct ChatterboxStageBuckets {
    std::int64_t tokens = 500;
    std::int64_t melFrames = 1000;
};

// The two model stages after token generation: the flow model turns prompt and speech tokens into an
// 80-channel mel spectrogram, the vocoder turns its generated frames into audio. Both draw their noise
// from the synthesis's generator, in a fixed order: the flow's noise channel by channel, then the
// vocoder's eight phases, then its noise harmonic by harmonic.
namespace ChatterboxStages {

inline constexpr std::int64_t melChannels = 80;
inline constexpr std::int64_t harmonics = 9;
inline constexpr std::int64_t samplesPerFrame = 480;

// The flow model's "mel" output for the voice's prompt tokens followed by `speechTokens`. Throws
// ChatterboxError generationTooLong when they exceed the token bucket, processingFailed("flow output
// missing") when the model returns no "mel" array.
platform::ml::MLMultiArray runFlow(const platform::ml::Model &flow, const ChatterboxTables::Voice &voice,
                                   std::span<const std::int64_t> speechTokens, SplitMix64 &rng,
                                   const ChatterboxStageBuckets &buckets = {});

// The audio of `melFrames` generated frames of the flow output, which start after the voice's
// `promptFrames`: at most melFrames × 480 samples, the first 480 silent and the next 480 faded in.
// Throws processingFailed when the flow output is too short or "vocoder output missing".
std::vector<float> runVocoder(const platform::ml::Model &vocoder, const platform::ml::MLMultiArray &mel,
                              std::int64_t promptFrames, std::int64_t melFrames, SplitMix64 &rng,
                              const ChatterboxStageBuckets &buckets = {});

// Fills `values` with the generator's next Gaussian draws in order, exactly as one loop of nextGaussian
// would, split over the compute pool (the state after n steps is known without taking them).
void fillGaussians(SplitMix64 &rng, std::span<float> values);

// Silences the first 480 samples and fades in the next 480 with a raised cosine.
void applyLeadIn(std::vector<float> &samples);

} // namespace ChatterboxStages
} // namespace sonvale
