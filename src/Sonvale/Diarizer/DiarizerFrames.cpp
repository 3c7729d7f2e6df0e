#include "Sonvale/Diarizer/DiarizerFrames.hpp"

#include "Sonvale/Diarizer/DiarizerTimelineError.hpp"

#include <cmath>

namespace sonvale {

std::int64_t framesForSeconds(float seconds, float frameDurationSeconds) {
    // The quotient is taken in 32-bit floats, as the durations themselves are stored.
    const float frames = std::round(seconds / frameDurationSeconds);
    // 2^63 is exact in a float; every float below it converts to a 64-bit integer without overflow.
    constexpr float kLimit = 0x1p63f;
    if (!std::isfinite(frames) || frames >= kLimit || frames < -kLimit)
        throw DiarizerTimelineError::unrepresentableDuration(seconds, frameDurationSeconds);
    return static_cast<std::int64_t>(frames);
}

} // namespace sonvale
