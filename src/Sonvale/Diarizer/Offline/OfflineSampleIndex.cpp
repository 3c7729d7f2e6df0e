/*
 * Converts seconds to a sample index, clamping before the cast.
 */
#include "Sonvale/Diarizer/Offline/OfflineSampleIndex.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

std::int64_t roundedSampleIndex(double seconds, double rate) {
    const double product = seconds * rate;
    // std::clamp would let NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(product))
        return 0;
    constexpr double kLimit = 4611686018427387904.0; // 2^62
    return static_cast<std::int64_t>(std::round(std::clamp(product, -kLimit, kLimit)));
}

} // namespace sonvale
