#pragma once

#include "Sonvale/Shared/AudioSampleSource.hpp"

#include <span>

namespace sonvale {

// A sample source over samples held in memory by someone else, who keeps them alive and unchanged while
// the source is read: a view for one synchronous call over the caller's recording, so that a long
// recording is not copied.
class BorrowedAudioSampleSource : public AudioSampleSource {
public:
    explicit BorrowedAudioSampleSource(std::span<const float> samples) : samples_(samples) {}

    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override {
        copyClamped(samples_.data(), sampleCount(), destination, offset, count);
    }

private:
    std::span<const float> samples_;
};

} // namespace sonvale
