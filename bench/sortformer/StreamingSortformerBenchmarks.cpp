// The streaming Sortformer diarization of two tone voices with a model of the published size (random
// weights, fast preset: 6-frame cores, 7 frames of right context, a FIFO of 40 and a speaker cache of 188
// frames), fed in pieces of 0.1 s. Reported: the real-time factor, the time during which no model
// prediction was running (the diarizer's own work: the incremental mel front end, chunk cutting, the
// speaker-cache update and the timeline), in seconds and as a share of the audio's duration, and the
// predictions' rate of dense floating-point operations against the sgemm peak of OpenBLAS here.
//
//     bench_sortformer_streaming [--minutes=N]                        (default 1; all cores)
//     OMP_NUM_THREADS=2 bench_sortformer_streaming [--minutes=N]      (two threads)

#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "neural-diarizer-standins/StreamingSortformerStandIn.hpp"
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

void BM_StreamingSortformerRealSizeModel(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    PredictionClock clock;
    const auto [model, flopsPerChunk] =
        bench::loadClockedStandIn("Sortformer.mlmodelc", standins::writeRealSizeStreamingSortformer, clock);
    const SortformerConfig config = SortformerConfig::fastV2_1();

    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 9.0);
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    double wall = 0, busy = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        SortformerDiarizer diarizer(config);
        diarizer.initialize(SortformerModels(config, model, 0.0));
        clock.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            const std::size_t count = std::min<std::size_t>(1600, audio.size() - at);
            diarizer.process({audio.data() + at, count}, std::nullopt);
        }
        diarizer.finalizeSession();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = clock.busySeconds();
        frames = diarizer.numFramesProcessed();
        state.SetIterationTime(wall);
    }
    // Every chunk but the first yields 6 finalized frames; the last one's 7 tentative ones are promoted.
    const double chunks = static_cast<double>(std::max<std::int64_t>(0, frames - 7)) / 6.0;
    bench::reportStandInRun(state, {wall, busy, audioSeconds, chunks, flopsPerChunk});
}
BENCHMARK(BM_StreamingSortformerRealSizeModel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
