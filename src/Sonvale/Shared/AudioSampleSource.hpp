#pragma once

#include <cstdint>

namespace sonvale {

// Random access to mono 32-bit float samples, for engines that walk through a long recording without
// holding it in an array. Sources never change after they are made, so several threads may read one.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual std::int64_t sampleCount() const = 0;
    // Copies min(count, sampleCount − offset) samples from `offset` to the start of `destination`; a
    // negative offset counts as 0, and nothing is copied for a count of 0 or less or an offset at or
    // beyond the end. Slots of `destination` past the copied ones keep their values.
    virtual void copySamples(float *destination, std::int64_t offset, std::int64_t count) const = 0;

protected:
    // The copy rule above over `sampleCount` samples held contiguously at `samples`.
    static void copyClamped(const float *samples, std::int64_t sampleCount, float *destination, std::int64_t offset,
                            std::int64_t count);
};

} // namespace sonvale
