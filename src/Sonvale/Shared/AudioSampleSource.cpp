/*
 * Implements the clamped copy that sources with contiguous samples can share.
 */
#include "Sonvale/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>

namespace sonvale {

void AudioSampleSource::copyClamped(const float *samples, std::int64_t sampleCount, float *destination,
                                    std::int64_t offset, std::int64_t count) {
    if (count <= 0 || sampleCount <= 0)
        return;
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= sampleCount)
        return;
    // Subtracting from the total avoids overflow in start + count. With 10 samples, offset 8 and
    // count 5, this copies 2.
    const std::int64_t copied = std::min(count, sampleCount - start);
    std::memcpy(destination, samples + start, static_cast<std::size_t>(copied) * sizeof(float));
}

} // namespace sonvale
