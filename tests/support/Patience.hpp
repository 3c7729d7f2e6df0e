#pragma once

#include <chrono>

namespace sonvale::testing {

// How long a test waits for an event whose time depends on the machine: a child process ending its work,
// a thread reaching a point, audio or bytes arriving. Every wait returns as soon as its event comes, so
// this ceiling is reached only when a test fails; it stays below CTest's limit for one test (600 s).
inline constexpr std::chrono::minutes kPatience{5};

} // namespace sonvale::testing
