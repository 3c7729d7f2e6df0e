#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sonvale {

class AppLogger;

// Milliseconds of a measured duration, for the timing lines.
double milliseconds(std::chrono::steady_clock::duration duration);

// Writes "[Profiling] <message>" and a line feed to standard error in one write, so that profiling lines
// of concurrent stages never interleave. A failed write is reported through `failureLogger` and the line
// is lost.
void emitProfilingLine(std::string_view message, const AppLogger &failureLogger);

} // namespace sonvale
