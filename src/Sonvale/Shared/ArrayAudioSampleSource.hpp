/*
 * Keeps the samples in a vector of its own and serves ranges of them by passing the vector's data
 * and size to copyClamped, together with the offset and count as received.
 */
#pragma once

#include "Sonvale/Shared/AudioSampleSource.hpp"

#include <vector>

namespace sonvale {

// A sample source over samples held in memory.
struct ArrayAudioSampleSource : AudioSampleSource {
    std::vector<float> samples;

    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}

    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override {
        copyClamped(samples.data(), sampleCount(), destination, offset, count);
    }
};

} // namespace sonvale
