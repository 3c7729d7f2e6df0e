/*
 * Turns the configured window length and sample rate into a whole sample count, and throws when
 * the product cannot be one.
 */
#include "Sonvale/Diarizer/Offline/OfflineWindowSamples.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cmath>

namespace sonvale {

std::int64_t checkedWindowSamples(const OfflineDiarizerConfig &config) {
    const double product =
        config.segmentation.windowDurationSeconds * static_cast<double>(config.segmentation.sampleRate);
    constexpr double kBeyondRange = 9223372036854775808.0; // 2^63
    // 2^63 itself is refused because int64 ends one below it, and casting a NaN or out-of-range
    // double is undefined behaviour.
    if (!std::isfinite(product) || product < 1.0 || product >= kBeyondRange)
        throw OfflineDiarizationError::invalidConfiguration(
            "Window length must be a whole number of samples from 1 to 2^63 - 1, got " +
            platform::formatNumber(product) + " (" + platform::formatNumber(config.segmentation.windowDurationSeconds) +
            " s at " + std::to_string(config.segmentation.sampleRate) + " Hz)");
    // The cast drops the fraction: 160000.8 becomes 160000.
    return static_cast<std::int64_t>(product);
}

} // namespace sonvale
