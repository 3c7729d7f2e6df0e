/*
 * Builds the context suffix and checks a configuration field by field, throwing at the first value
 * out of range, so that later divisions and sample counts can rely on it.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"

#include <cstdint>
#include <limits>

namespace sonvale {

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

void UnifiedConfig::validate() const {
    const auto require = [](bool holds, const char *what) {
        if (!holds)
            throw ASRError::processingFailed(std::string("Invalid unified configuration: ") + what);
    };
    // Each size is bounded before any is added or multiplied, so no product below can overflow.
    constexpr std::int64_t maxFrames = std::int64_t{1} << 20;
    require(leftFrames > 0 && leftFrames <= maxFrames, "leftFrames must be within 1...1048576");
    require(chunkFrames > 0 && chunkFrames <= maxFrames, "chunkFrames must be within 1...1048576");
    require(rightFrames > 0 && rightFrames <= maxFrames, "rightFrames must be within 1...1048576");
    // Frame size and sample rate serve as divisors in the window layout, latency and timing
    // calculations, so zero must be refused here.
    require(frameSamples > 0 && frameSamples <= (1 << 16), "frameSamples must be within 1...65536");
    require(sampleRate > 0 && sampleRate <= 384000, "sampleRate must be within 1...384000");
    // Zero is a valid blank id; the upper bound keeps it within a signed 32-bit integer.
    require(blankIdx >= 0 && blankIdx <= std::numeric_limits<std::int32_t>::max(),
            "blankIdx must be a 32-bit token id");
    require(melFeatures > 0 && melFeatures <= 1024, "melFeatures must be within 1...1024");
    require(decoderLayers > 0 && decoderLayers <= 64, "decoderLayers must be within 1...64");
    require(decoderHidden > 0 && decoderHidden <= (1 << 16), "decoderHidden must be within 1...65536");
    require(maxSymbolsPerFrame > 0 && maxSymbolsPerFrame <= 1024, "maxSymbolsPerFrame must be within 1...1024");
    // Window lengths are sample counts held in memory.
    constexpr std::int64_t maxWindowSamples = std::int64_t{1} << 31;
    // The separate limits are not enough: three counts of 1048576 frames each pass, yet with
    // 1280-sample frames their sum exceeds the 1677721 frames that fit. Even the largest allowed
    // product, 3145728 times 65536, stays far inside 64 bits.
    require((leftFrames + chunkFrames + rightFrames) * frameSamples <= maxWindowSamples,
            "leftFrames + chunkFrames + rightFrames make a window too long to hold");
}

} // namespace sonvale
