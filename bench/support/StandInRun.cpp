/*
 * Prepares a generated model for a benchmark and reports the finished run. The loader has the
 * caller's writer create the bundle, then loads and wraps it; after the run, the caller fills in
 * the figures that the report turns into counters.
 */
#include "support/StandInRun.hpp"

#include "platform/math/ComputePool.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <unistd.h>

namespace sonvale::bench {

ClockedStandIn loadClockedStandIn(const std::string &bundleName, const StandInWriter &write, PredictionClock &clock) {
    // mkdtemp overwrites the X's with the name it chose, so this must be a writable array.
    char pattern[] = "/tmp/stand-in-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a scratch folder");
    const std::filesystem::path folder = pattern;
    const auto bundle = folder / bundleName;
    ClockedStandIn loaded;
    loaded.flopsPerPrediction = write(bundle);
    loaded.model = std::make_shared<ClockedModel>(platform::ml::MLModel::load(bundle), clock);
    std::filesystem::remove_all(folder);
    return loaded;
}

void reportStandInRun(benchmark::State &state, const StandInRunFigures &figures) {
    const double outside = figures.wallSeconds - figures.predictionSeconds;
    // 10 predictions of 2e9 operations in 4 s give 5e9 per second; predictionSeconds must be above
    // zero.
    const double flopRate = figures.predictions * figures.flopsPerPrediction / figures.predictionSeconds;
    // This runs full sgemm products, so the report belongs outside the timed part of a benchmark.
    const double peak = sgemmPeakFlops();
    state.counters["threads"] = platform::math::ComputePool::shared().threads();
    state.counters["audio_s"] = figures.audioSeconds;
    state.counters["rtf"] = figures.wallSeconds / figures.audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_share_of_audio"] = outside / figures.audioSeconds;
    state.counters["chunks"] = figures.predictions;
    state.counters["gflop_per_chunk"] = figures.flopsPerPrediction / 1e9;
    state.counters["prediction_gflops"] = flopRate / 1e9;
    state.counters["sgemm_peak_gflops"] = peak / 1e9;
    state.counters["share_of_sgemm_peak"] = flopRate / peak;
}

} // namespace sonvale::bench
