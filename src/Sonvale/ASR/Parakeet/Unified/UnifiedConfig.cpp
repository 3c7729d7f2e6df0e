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
    require(leftFrames > 0, "leftFrames must be positive");
    require(chunkFrames > 0, "chunkFrames must be positive");
    require(rightFrames > 0, "rightFrames must be positive");
    require(frameSamples > 0, "frameSamples must be positive");
    require(sampleRate > 0, "sampleRate must be positive");
    require(blankIdx >= 0 && blankIdx <= std::numeric_limits<std::int32_t>::max(),
            "blankIdx must be a 32-bit token id");
    // Window lengths are sample counts held in memory; keep their products far from overflow.
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    require(leftFrames + chunkFrames + rightFrames <= limit / frameSamples, "window too long");
}

} // namespace sonvale
