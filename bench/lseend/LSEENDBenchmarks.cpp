// The LS-EEND diarization of two tone voices with a random-weight model at a published model's scale
// (256 units, 4 heads, 4 encoder and 2 decoder retention layers, a convolution kernel of 16, 6 speaker
// rows of decoder state, 4 slots read; chunks of 10 frames of 0.1 s), fed in pieces of 0.1 s. Reported:
// the real-time factor, the time during which no model prediction was running (the diarizer's own work:
// resampling-free queueing, the mel front end with its running normalization, chunk cutting and the
// timeline), in seconds and as a share of the audio's duration, and the predictions' rate of dense
// floating-point operations against the sgemm peak of OpenBLAS here.
//
//     bench_lseend [--minutes=N]                        (default 1; all cores)
//     OMP_NUM_THREADS=2 bench_lseend [--minutes=N]      (two threads)

#include "Sonvale/Diarizer/LSEEND/LSEENDDiarizer.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "neural-diarizer-standins/LSEENDStandIn.hpp"
#include "platform/math/ComputePool.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

double gMinutes = 1.0;

void BM_LSEENDRealSizeModel(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/lseend-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto bundle = folder / "ls_eend.mlmodelc";
    const double flopsPerChunk = standins::writeRealSizeLSEEND(bundle);
    PredictionClock clock;
    const auto model =
        std::make_shared<LSEENDModel>(std::make_shared<ClockedModel>(platform::ml::MLModel::load(bundle), clock));
    std::filesystem::remove_all(folder); // the loaded model keeps its weights in memory

    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 9.0);
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    const double framesPerChunk = model->metadata().chunkSize;
    double wall = 0, outside = 0, busy = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        LSEENDDiarizer diarizer(model);
        clock.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            const std::size_t count = std::min<std::size_t>(1600, audio.size() - at);
            diarizer.process({audio.data() + at, count}, std::nullopt);
        }
        diarizer.finalizeSession();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = clock.busySeconds();
        outside = wall - busy;
        frames = diarizer.framesFedToModel();
        state.SetIterationTime(wall);
    }
    const double chunks = static_cast<double>(frames) / framesPerChunk;
    const double flopRate = chunks * flopsPerChunk / busy;
    const double peak = bench::sgemmPeakFlops();
    state.counters["threads"] = platform::math::ComputePool::shared().threads();
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_share_of_audio"] = outside / audioSeconds;
    state.counters["chunks"] = chunks;
    state.counters["gflop_per_chunk"] = flopsPerChunk / 1e9;
    state.counters["prediction_gflops"] = flopRate / 1e9;
    state.counters["sgemm_peak_gflops"] = peak / 1e9;
    state.counters["share_of_sgemm_peak"] = flopRate / peak;
}
BENCHMARK(BM_LSEENDRealSizeModel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
