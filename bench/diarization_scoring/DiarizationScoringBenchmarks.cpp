// Cost of scoring a long recording and of the assignment solver at the sizes the diarizers use.

#include "Sonvale/Diarizer/DiarizationDER.hpp"
#include "Sonvale/Diarizer/HungarianAssignment.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using sonvale::DERSpeakerSegment;

// Alternating turns of `speakers` speakers over `seconds`, and a hypothesis whose turns are shifted and
// relabelled, so that every part of the score is exercised.
std::vector<DERSpeakerSegment> turns(double seconds, int speakers, double shift, const std::string &prefix) {
    std::mt19937 generator(42);
    std::uniform_real_distribution<double> length(0.5, 8.0);
    std::vector<DERSpeakerSegment> segments;
    int turn = 0;
    for (double start = 0; start < seconds; ++turn) {
        double end = start + length(generator);
        segments.push_back({prefix + std::to_string(turn % speakers), start + shift, end + shift});
        start = end;
    }
    return segments;
}

void BM_ErrorRateOfOneHour(benchmark::State &state) {
    auto speakers = static_cast<int>(state.range(0));
    std::vector<DERSpeakerSegment> ref = turns(3600, speakers, 0, "ref");
    std::vector<DERSpeakerSegment> hyp = turns(3600, speakers, 0.2, "hyp");
    for (auto _ : state)
        benchmark::DoNotOptimize(sonvale::DiarizationDER::compute(ref, hyp, 0.01, 0.25));
}
BENCHMARK(BM_ErrorRateOfOneHour)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_SolveRandomSquare(benchmark::State &state) {
    auto n = state.range(0);
    std::mt19937 generator(7);
    std::uniform_int_distribution<std::int64_t> cost(0, 1000);
    std::vector<std::int64_t> costs(static_cast<std::size_t>(n * n));
    for (auto &value : costs)
        value = cost(generator);
    for (auto _ : state)
        benchmark::DoNotOptimize(sonvale::HungarianAssignment::solve(costs, n));
}
BENCHMARK(BM_SolveRandomSquare)->Arg(3)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
