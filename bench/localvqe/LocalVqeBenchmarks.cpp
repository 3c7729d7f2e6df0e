// LocalVQE enhancement with random-weight models of the real sizes, fed live in blocks of the model's
// size: the real-time factor, the 99th-percentile call time against the block's duration, the time
// outside model predictions as a share of the audio's duration, heap allocations per call in steady
// state, and the models' FLOP rate as a fraction of the sgemm peak measured in the same run.
//
//     bench_localvqe [--seconds=N]    (default 20)

#include "Sonvale/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "Sonvale/ModelNames.hpp"
#include "localvqe-standins/LocalVqeStandIns.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "support/allocations/HeapAllocations.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

// Streams noise through LocalVqeStream block by block, with the model wrapped so that a shared
// PredictionClock adds up the time spent in predictions. Subtracting that from the loop's wall
// time leaves the stream's own cost. The length here is set from the command line and read by
// Enhance when it works out its number of calls. The model folder is written on first use, shared
// by the three benchmarks and deleted by main after they have run.
double gSeconds = 20.0;

// The local static runs its initializer once, so the weights are written a single time. The
// process id in the name keeps parallel runs apart.
const std::filesystem::path &realSizeRepository() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("bench_localvqe_" + std::to_string(::getpid()));
        standins::writeLocalVqeRealSizeRepository(path);
        return path;
    }();
    return folder;
}

void Enhance(benchmark::State &state, LocalVqeVariant variant, LocalVqeChunk chunk) {
    // Declared before the model that reports to it, so it is destroyed after it.
    bench::PredictionClock clock;
    const auto model = std::make_shared<bench::ClockedModel>(
        platform::ml::MLModel::load(realSizeRepository() / ModelNames::LocalVQE::modelFile(variant, chunk)), clock);
    const int perCall = samplesPerCall(chunk);
    // The fraction is dropped: 20 s in blocks of 256 samples is 1250 calls, in blocks of 4096 it
    // is 78 (from 78.125). The audio length is therefore recomputed from the calls, 19.968 s in
    // the second case.
    const auto calls = static_cast<std::size_t>(gSeconds * 16000 / perCall);
    std::vector<float> mic(static_cast<std::size_t>(perCall)), reference(mic.size());
    std::mt19937 generator(4);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] = noise(generator);
        reference[i] = noise(generator);
    }
    const double peak = bench::sgemmPeakFlops();
    double wall = 0, outside = 0, p99 = 0, allocationsPerCall = 0;
    for (auto _ : state) {
        LocalVqeStream stream(model, perCall);
        // The output vector is reused, as a live caller would, so its storage counts only once.
        std::vector<float> enhanced;
        // Warm-up calls let first-use allocations happen before counting starts. The clock is
        // reset after them, so prediction time and wall time cover the same calls.
        for (int warm = 0; warm < 4; ++warm)
            stream.enhance(mic, reference, enhanced);
        clock.reset();
        std::vector<double> callSeconds;
        // Without this, growth of the vector would show up in the allocation count.
        callSeconds.reserve(calls);
        const auto allocationsBefore = testing::heapAllocations();
        const auto started = Clock::now();
        for (std::size_t call = 0; call < calls; ++call) {
            const auto callStarted = Clock::now();
            stream.enhance(mic, reference, enhanced);
            benchmark::DoNotOptimize(enhanced.data());
            callSeconds.push_back(std::chrono::duration<double>(Clock::now() - callStarted).count());
        }
        wall = std::chrono::duration<double>(Clock::now() - started).count();
        allocationsPerCall =
            static_cast<double>(testing::heapAllocations() - allocationsBefore) / static_cast<double>(calls);
        // What remains includes the loop's own clock reads and bookkeeping, so it slightly
        // overstates the stream's cost.
        outside = wall - clock.busySeconds();
        std::sort(callSeconds.begin(), callSeconds.end());
        // With 1250 calls this is index 1237, leaving 12 slower calls above it; with 100 calls or
        // fewer it is the slowest call.
        p99 = callSeconds[callSeconds.size() * 99 / 100];
    }
    const double audioSeconds = static_cast<double>(calls) * perCall / 16000.0;
    // Divided by prediction time, not wall time, so work in the stream does not lower the models'
    // rate.
    const double flops =
        standins::realSizeCallFlops(standins::realSizeHidden(variant == LocalVqeVariant::v13), perCall) *
        static_cast<double>(calls) / clock.busySeconds();
    state.counters["real_time_factor"] = wall / audioSeconds;
    state.counters["p99_call_ms"] = p99 * 1e3;
    // A 4 ms call on a 16 ms block gives 0.25; above 1 the call takes longer than the audio it
    // handles.
    state.counters["p99_share_of_block"] = p99 / (perCall / 16000.0);
    state.counters["outside_predictions_share_of_audio"] = outside / audioSeconds;
    state.counters["allocations_per_call"] = allocationsPerCall;
    state.counters["GFLOPs"] = flops * 1e-9;
    state.counters["fraction_of_peak"] = flops / peak;
}

} // namespace

// One iteration already plays the whole requested length, so repeating it would only multiply the
// run time.
BENCHMARK_CAPTURE(Enhance, v13_16ms, LocalVqeVariant::v13, LocalVqeChunk::realtime16ms)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Enhance, v13_256ms, LocalVqeVariant::v13, LocalVqeChunk::batch256ms)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Enhance, v12_16ms, LocalVqeVariant::v12, LocalVqeChunk::realtime16ms)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    const int status = sonvale::bench::runBenchmarks(argc, argv, "--seconds=", [](double value) { gSeconds = value; });
    // Runs whatever the status, so a failed run also leaves no weights behind.
    std::filesystem::remove_all(realSizeRepository());
    return status;
}
