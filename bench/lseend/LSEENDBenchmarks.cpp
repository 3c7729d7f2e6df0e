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
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/StandInRun.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

double gMinutes = 1.0;

void BM_LSEENDRealSizeModel(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    PredictionClock clock;
    const auto loaded = bench::loadClockedStandIn("ls_eend.mlmodelc", standins::writeRealSizeLSEEND, clock);
    const double flopsPerChunk = loaded.flopsPerPrediction;
    const auto model = std::make_shared<LSEENDModel>(loaded.model);

    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 9.0);
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    const double framesPerChunk = model->metadata().chunkSize;
    double wall = 0, busy = 0;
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
        frames = diarizer.framesFedToModel();
        state.SetIterationTime(wall);
    }
    const double chunks = static_cast<double>(frames) / framesPerChunk;
    bench::reportStandInRun(state, {wall, busy, audioSeconds, chunks, flopsPerChunk});
}
BENCHMARK(BM_LSEENDRealSizeModel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
