#pragma once

#include <chrono>

namespace sonvale {

// Milliseconds of a measured duration, for the timing lines the diarizer logs at debug level.
double milliseconds(std::chrono::steady_clock::duration duration);

} // namespace sonvale
