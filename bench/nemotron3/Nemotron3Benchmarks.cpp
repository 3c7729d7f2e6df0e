// The Nemotron 3 diarization of two tone voices with models of the published size (random weights):
// the `ultraLow` preset streamed in pieces of 0.1 s (3-frame cores, 1 frame of right context, FIFO and
// speaker cache of 264 frames each) and the `offline` preset over the whole recording (340-frame cores).
// Reported: the real-time factor, the time during which no model prediction was running (the
// diarizer's own work: mel front end, chunk cutting, input copies, readback and the speaker-cache
// update), in seconds and as a share of the audio's duration, and the predictions' rate of dense
// floating-point operations against the sgemm peak of OpenBLAS here.
//
//     bench_nemotron3 [--minutes=N]                        (default 0.5; all cores)
//     OMP_NUM_THREADS=2 bench_nemotron3 [--minutes=N]      (two threads)

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/StandInRun.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::PredictionClock;

double gMinutes = 0.5;

struct Setup {
    PredictionClock clock;
    bench::ClockedStandIn standIn;
    std::vector<float> audio;
};

std::unique_ptr<Setup> prepare(const Nemotron3Config &config) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    auto setup = std::make_unique<Setup>();
    setup->standIn = bench::loadClockedStandIn(
        config.modelFileName,
        [&config](const std::filesystem::path &bundle) { return standins::writeRealSizeNemotron3(config, bundle); },
        setup->clock);
    setup->audio = standins::renderConversationRounds(gMinutes, 9.0);
    return setup;
}

Nemotron3Diarizer diarizerFor(const Nemotron3Config &config, const Setup &setup) {
    return Nemotron3Diarizer(
        config, Nemotron3Models(config, setup.standIn.model, std::vector<float>(512, 0.0f), std::nullopt, 0.0));
}

// One timed pass of `run` over the recording with a fresh diarizer, reported as a stand-in run.
void runTimed(benchmark::State &state, const Nemotron3Config &config,
              const std::function<void(Nemotron3Diarizer &, const std::vector<float> &)> &run) {
    const auto setup = prepare(config);
    const auto &audio = setup->audio;
    double wall = 0;
    for (auto _ : state) {
        auto diarizer = diarizerFor(config, *setup);
        setup->clock.reset();
        setup->standIn.model->resetPredictions();
        const auto start = Clock::now();
        run(diarizer, audio);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    bench::reportStandInRun(state, {wall, setup->clock.busySeconds(), static_cast<double>(audio.size()) / 16000.0,
                                    static_cast<double>(setup->standIn.model->predictions()),
                                    setup->standIn.flopsPerPrediction});
}

void BM_Nemotron3UltraLowStreaming(benchmark::State &state) {
    runTimed(state, Nemotron3Config::ultraLow(), [](Nemotron3Diarizer &diarizer, const std::vector<float> &audio) {
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            diarizer.appendAudio({audio.data() + at, std::min<std::size_t>(1600, audio.size() - at)});
            benchmark::DoNotOptimize(diarizer.processBufferedAudio());
        }
        benchmark::DoNotOptimize(diarizer.finishStream());
    });
}
BENCHMARK(BM_Nemotron3UltraLowStreaming)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Nemotron3Offline(benchmark::State &state) {
    runTimed(state, Nemotron3Config::offline(), [](Nemotron3Diarizer &diarizer, const std::vector<float> &audio) {
        benchmark::DoNotOptimize(diarizer.processComplete(audio, std::nullopt));
    });
}
BENCHMARK(BM_Nemotron3Offline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
