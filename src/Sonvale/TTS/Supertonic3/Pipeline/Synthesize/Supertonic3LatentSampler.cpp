/*
 * Turns predicted durations into one Gaussian noise buffer and a 0/1 frame mask. sampleNoisyLatent
 * gives every item the length of the longest duration, fills the whole buffer from the uniform
 * source, then zeroes the frames past each item's own length, the same ones that mask leaves at 0.
 * The only lasting state is the generator inside the source from systemSource, which copies of
 * that source share, so they continue one sequence.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace sonvale {

Supertonic3LatentSampler::UniformSource Supertonic3LatentSampler::systemSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    auto generator = std::make_shared<std::mt19937>(seed);
    // 24 random bits scaled by 2^-24: every float of [0, 1) on that grid, never 1.
    return [generator] { return static_cast<float>((*generator)() >> 8) * 0x1p-24F; };
}

std::int64_t Supertonic3LatentSampler::latentLength(float seconds, int sampleRate, std::int64_t chunkSize) {
    // Multiplied in double and truncated to whole samples: 1.5 s at 44100 Hz is 66150.
    const auto wavLength = static_cast<std::int64_t>(static_cast<double>(seconds) * sampleRate);
    if (wavLength <= 0)
        return 0;
    // Integer ceiling: 66150 samples in chunks of 3072 give 69221 / 3072 = 22 frames. chunkSize
    // must be positive.
    return (wavLength + chunkSize - 1) / chunkSize;
}

Supertonic3LatentSampler::Latent Supertonic3LatentSampler::sampleNoisyLatent(const std::vector<float> &durations,
                                                                             int sampleRate, int baseChunkSize,
                                                                             int chunkCompress, int latentDim,
                                                                             const UniformSource &rng) {
    Latent latent;
    latent.bsz = static_cast<std::int64_t>(durations.size());
    const float longest = durations.empty() ? 0.0F : *std::max_element(durations.begin(), durations.end());
    const std::int64_t chunkSize = static_cast<std::int64_t>(baseChunkSize) * chunkCompress;
    latent.length = latentLength(longest, sampleRate, chunkSize);
    latent.channels = static_cast<std::int64_t>(latentDim) * chunkCompress;
    latent.noisyLatent.resize(static_cast<std::size_t>(latent.bsz * latent.channels * latent.length));
    for (float &value : latent.noisyLatent) {
        // Each value takes two draws, in this order. The floor keeps log away from 0 and limits
        // the magnitude to sqrt(-2 · ln 0.0001), about 4.29.
        const float u1 = rng();
        const float u2 = rng();
        value = std::sqrt(-2.0F * std::log(std::max(u1, 0.0001F))) * std::cos(6.283185F * u2);
    }
    std::vector<std::int64_t> lengths;
    for (const float duration : durations)
        lengths.push_back(latentLength(duration, sampleRate, chunkSize));
    latent.latentMask = mask(lengths, latent.length);
    for (std::int64_t item = 0; item < latent.bsz; ++item)
        for (std::int64_t channel = 0; channel < latent.channels; ++channel) {
            // Row start with frame fastest: item 1, channel 2 of 4 channels and 10 frames begins
            // at (1 · 4 + 2) · 10 = 60.
            const auto row = latent.noisyLatent.begin() + (item * latent.channels + channel) * latent.length;
            std::fill(row + std::min(lengths[static_cast<std::size_t>(item)], latent.length), row + latent.length,
                      0.0F);
        }
    return latent;
}

std::vector<float> Supertonic3LatentSampler::mask(const std::vector<std::int64_t> &lengths, std::int64_t maxLen) {
    const auto width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> values(lengths.size() * static_cast<std::size_t>(width), 0.0F);
    for (std::size_t item = 0; item < lengths.size(); ++item)
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(item) * width,
                    std::clamp<std::int64_t>(lengths[item], 0, width), 1.0F);
    return values;
}

} // namespace sonvale
