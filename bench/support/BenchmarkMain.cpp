/*
 * Scans the arguments for the program's own option before any benchmark runs, so that the
 * benchmarks see the value; `set` is called once per match.
 */
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace sonvale::bench {

int runBenchmarks(int argc, char **argv, const char *option, const std::function<void(double)> &set) {
    const std::size_t length = std::strlen(option);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], option, length) == 0)
            set(std::atof(argv[i] + length));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace sonvale::bench
