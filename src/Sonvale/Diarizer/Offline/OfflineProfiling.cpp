/*
 * Converts steady-clock durations to fractional milliseconds: 1500 microseconds give 1.5.
 */
#include "Sonvale/Diarizer/Offline/OfflineProfiling.hpp"

namespace sonvale {

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace sonvale
