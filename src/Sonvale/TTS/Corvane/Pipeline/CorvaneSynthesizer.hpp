#pragma once

#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonvale {

class CorvaneModelStore;

// Speaks one chunk of Corvane symbol ids at 24 kHz: the encoder predicts per-symbol prior means, log
// deviations and log durations; the durations become whole frames, the priors are expanded to frame rate
// and a seeded Gaussian latent is drawn symbol by symbol, frame by frame, channel by channel; the smallest
// synthesizer bucket that holds the frames turns it into audio, which is trimmed to the frames, faded at
// both edges and clamped. Holds no state of its own: several calls may run at once, sharing the store.
class CorvaneSynthesizer {
public:
    CorvaneSynthesizer(std::shared_ptr<CorvaneModelStore> store, CorvaneVariant variant);

    // Samples in [-1, 1]. Throws CorvaneError: a token count outside 1...512, a missing encoder, a failed
    // prediction or a malformed output (missing, of another element type, or too short), a duration that
    // is not finite, a total of zero frames or of more than the largest bucket (inputProcessingFailed
    // naming the speed and the slowest one that fits when the chunk fits at normal speed), and the store's
    // load errors. Equal inputs and seeds give equal audio.
    std::vector<float> synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    CorvaneVariant variant() const noexcept { return variant_; }

private:
    std::shared_ptr<CorvaneModelStore> store_;
    CorvaneVariant variant_;
};

} // namespace sonvale
