#pragma once

#include <chrono>

namespace sonvale {

// Seconds of steady time elapsed since `start`, for timing lines in the logs.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds since `since`, which then moves on to now: consecutive laps time consecutive stages.
inline double lapSeconds(std::chrono::steady_clock::time_point &since) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - since).count();
    since = now;
    return seconds;
}

} // namespace sonvale
