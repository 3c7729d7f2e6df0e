/*
 * Words the error for a speed that needs too many frames, setting aside one frame per token for
 * rounding.
 */
#include "Sonvale/TTS/Shared/SpeedFit.hpp"

#include "platform/core/NumberFormat.hpp"

#include <cmath>

namespace sonvale::SpeedFit {

std::string tooSlow(float speed, std::int64_t frames, std::int64_t maxFrames, double unscaledFrames,
                    std::size_t tokens) {
    const double room = static_cast<double>(maxFrames) - static_cast<double>(tokens);
    // For 1250 unscaled frames, 500 tokens and a limit of 2048, room is 1548 and 807.5 rounds up
    // to 808, giving 0.808.
    const double slowest = std::ceil(1000.0 * unscaledFrames / room) / 1000.0;
    return "speed " + platform::formatNumber(speed) + " needs " + std::to_string(frames) +
           " frames for this text, over the limit of " + std::to_string(maxFrames) + "; use a speed of at least " +
           platform::formatFixed(slowest, 3);
}

} // namespace sonvale::SpeedFit
