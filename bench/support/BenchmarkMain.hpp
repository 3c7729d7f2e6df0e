#pragma once

#include <functional>

namespace sonvale::bench {

// The body of a benchmark program with one numeric option of its own, `option` written as "--name=":
// hands its value to `set` when the command line has it, then runs the benchmarks that Google
// Benchmark's own options select. Returns the program's exit status.
int runBenchmarks(int argc, char **argv, const char *option, const std::function<void(double)> &set);

} // namespace sonvale::bench
