#pragma once

#include <atomic>
#include <string>

namespace ombrel {

// Set while a recording is paused; the audio callbacks drop every buffer while it is set. Written
// by the standard-input reader and read by the capture threads without a lock.
extern std::atomic<bool> paused;

// A time as it goes into an event: two decimals, halves away from zero (on the double product, so
// 1.005 gives 1.0 and 2.675 gives 2.68); 0 for a time that is not finite.
double roundedSeconds(double seconds);

// Reports a fatal failure as an "error" event and ends the process with status 1 at once. Capture
// threads may still be running, so no static destructor or exit handler runs.
[[noreturn]] void exitWithError(const std::string &message) noexcept;

} // namespace ombrel
