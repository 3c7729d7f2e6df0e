#pragma once

#include <cstdint>

namespace sonvale {

// The number of frames of `frameDurationSeconds` in `seconds`, rounded to the nearest integer with
// halves away from zero. Throws DiarizerTimelineError when the quotient is not finite (a zero frame
// duration) or does not fit a 64-bit integer.
std::int64_t framesForSeconds(float seconds, float frameDurationSeconds);

} // namespace sonvale
