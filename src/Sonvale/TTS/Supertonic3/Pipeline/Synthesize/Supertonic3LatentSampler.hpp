#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sonvale {

// Draws the Gaussian starting latent of the flow-matching steps and its frame mask from predicted
// durations. The latent of d seconds has L = ceil(trunc(d · sampleRate) / (baseChunkSize · chunkCompress))
// frames of latentDim · chunkCompress channels.
class Supertonic3LatentSampler {
public:
    Supertonic3LatentSampler() = delete;

    // Uniform values in [0, 1).
    using UniformSource = std::function<float()>;

    struct Latent {
        std::vector<float> noisyLatent; // batch × channels × length, frame fastest
        std::vector<float> latentMask;  // batch × length
        std::int64_t bsz = 0;
        std::int64_t channels = 0;
        std::int64_t length = 0;
    };

    // A source seeded from the system's random source, so no two are alike.
    static UniformSource systemSource();

    // Box–Muller over pairs of draws (u1 floored at 0.0001); frames past an item's own length are 0. The
    // durations must be finite and at least 0 and the four sizes positive (the synthesizer checks).
    static Latent sampleNoisyLatent(const std::vector<float> &durations, int sampleRate, int baseChunkSize,
                                    int chunkCompress, int latentDim, const UniformSource &rng);

    // count × maxLen values: item i holds 1 in its first min(length, maxLen) places.
    static std::vector<float> mask(const std::vector<std::int64_t> &lengths, std::int64_t maxLen);

    // The latent length of `seconds` of audio.
    static std::int64_t latentLength(float seconds, int sampleRate, std::int64_t chunkSize);
};

} // namespace sonvale
