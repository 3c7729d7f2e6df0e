// One option choice on a real-size random-weight network: time per score on all cores, the share of the
// call spent outside the prediction (goal: at most 5%), and the FLOP rate against the sgemm peak.
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "quorvel-standins/QuorvelStandIns.hpp"
#include "support/ClockedModel.hpp"
#include "support/PredictionClock.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace sonvale;

namespace {

// Writes the network to a per-process temporary folder, loads it behind a clock and gives it to
// the manager, so each score's prediction time gathers in the clock while the benchmark times the
// whole call. The difference between the two totals is the work around the prediction.
struct RealSizeChooser {
    RealSizeChooser() {
        folder = std::filesystem::temp_directory_path() / ("bench-quorvel-" + std::to_string(::getpid()));
        parameters = standins::writeRealSizeQuorvelModel(folder / "quorvel.mlmodelc");
        model = std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(folder / "quorvel.mlmodelc"), clock);
        manager = std::make_unique<QuorvelManager>(model);
    }
    ~RealSizeChooser() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::int64_t parameters = 0;
    // Declared before the model that reports to it, so it is destroyed after the model and
    // manager.
    bench::PredictionClock clock;
    std::shared_ptr<bench::ClockedModel> model;
    std::unique_ptr<QuorvelManager> manager;
};

void BM_QuorvelScore(benchmark::State &state) {
    RealSizeChooser chooser;
    const std::string context(200, 'c');
    std::vector<std::string> options;
    // Lengths run from 10 characters (i = 0) to 72 (i = 31), so no two options are equally long.
    for (int i = 0; i < 32; ++i)
        options.push_back(std::string(static_cast<std::size_t>(10 + 2 * i), 'o'));
    chooser.manager->score(context, options); // warm-up
    // Without this the warm-up's prediction would count in busy but not in wall, understating the
    // outside share.
    chooser.clock.reset();
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(chooser.manager->score(context, options));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double calls = static_cast<double>(state.iterations());
    const double busy = chooser.clock.busySeconds();
    const double flopRate = standins::realSizeQuorvelFlops() * calls / busy;
    state.counters["parameters"] = static_cast<double>(chooser.parameters);
    state.counters["ms_per_score"] = 1000 * wall / calls;
    // With wall at 2.0 s and busy at 1.9 s this gives 0.05, exactly the goal's limit.
    state.counters["outside_prediction_share"] = (wall - busy) / wall;
    state.counters["gflops"] = flopRate / 1e9;
    state.counters["share_of_sgemm_peak"] = flopRate / bench::sgemmPeakFlops();
}

} // namespace

// Wall time, not the main thread's CPU time, decides when the two seconds are reached.
BENCHMARK(BM_QuorvelScore)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
