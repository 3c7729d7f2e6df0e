#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// For the engines that turn predicted durations into whole frames by dividing them by the speed and
// rounding up or to the nearest: what to tell a caller whose slow speed, not the text, passes the frame
// limit.
namespace sonvale::SpeedFit {

// "speed 0.5 needs 2500 frames for this text, over the limit of 2048; use a speed of at least 0.808".
// `unscaledFrames` is the sum of the durations at normal speed and `tokens` their count: rounding adds at
// most one frame a token, so the speed named (rounded up to thousandths) always fits.
std::string tooSlow(float speed, std::int64_t frames, std::int64_t maxFrames, double unscaledFrames,
                    std::size_t tokens);

} // namespace sonvale::SpeedFit
