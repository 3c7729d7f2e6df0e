// The offline Sortformer diarization of an hour of two tone voices with a model of the published size
// (random weights). Reported: the real-time factor on all cores, the time during which no model
// prediction was running (the diarizer's own work: the mel front end, window copies, slot stitching,
// merging and the timeline), in seconds and as a share of the audio's duration, and the predictions'
// rate of dense floating-point operations against the sgemm peak of OpenBLAS on this machine.
//
//     bench_offline_sortformer [--minutes=N]    (default 60)

#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/MLModel.hpp"
#include "sortformer-standins/OfflineSortformerStandIn.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

double gMinutes = 60.0;

// The windows a run makes: one every (384 − overlap) output frames until one reaches the end.
std::int64_t windowCount(std::int64_t samples, const OfflineSortformerConfig &config) {
    const std::int64_t melFrames = (samples + 112) / 160 + 1;
    const std::int64_t step = config.subsamplingFactor * (config.windowOutputFrames - config.overlapOutputFrames);
    std::int64_t windows = 0;
    for (std::int64_t start = 0; start < melFrames; start += step) {
        ++windows;
        if (melFrames - start < config.windowMelFrames)
            break;
    }
    return windows;
}

void BM_OfflineSortformerRealSizeModel(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/offline-sortformer-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto bundle = folder / "SortformerOffline.mlmodelc";
    const double flopsPerWindow = standins::writeRealSizeOfflineSortformer(bundle);
    PredictionClock clock;
    const OfflineSortformerConfig config;
    const auto model = std::make_shared<ClockedModel>(platform::ml::MLModel::load(bundle), clock);
    std::filesystem::remove_all(folder); // the loaded model keeps its weights in memory

    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 9.0);
    const double audioSeconds = gMinutes * 60.0;
    double wall = 0, outside = 0, busy = 0;
    for (auto _ : state) {
        OfflineSortformerDiarizer diarizer(config);
        diarizer.initialize(OfflineSortformerModels(config, model, 0.0));
        clock.reset();
        const auto start = Clock::now();
        const auto timeline = diarizer.processComplete(audio);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = clock.busySeconds();
        outside = wall - busy;
        benchmark::DoNotOptimize(timeline->numFrames());
        state.SetIterationTime(wall);
    }
    const double windows = static_cast<double>(windowCount(static_cast<std::int64_t>(audio.size()), config));
    const double flopRate = windows * flopsPerWindow / busy;
    const double peak = bench::sgemmPeakFlops();
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_share_of_audio"] = outside / audioSeconds;
    state.counters["windows"] = windows;
    state.counters["gflop_per_window"] = flopsPerWindow / 1e9;
    state.counters["prediction_gflops"] = flopRate / 1e9;
    state.counters["sgemm_peak_gflops"] = peak / 1e9;
    state.counters["share_of_sgemm_peak"] = flopRate / peak;
}
BENCHMARK(BM_OfflineSortformerRealSizeModel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
