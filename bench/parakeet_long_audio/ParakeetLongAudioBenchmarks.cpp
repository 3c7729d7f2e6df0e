// Ten minutes of tone-word audio through the batch recognizer's long-audio path with the Parakeet v3
// set of the production sizes and random weights (tools/asr-standins): chunks decoded on four workers
// sharing the models, joined and repaired at their seams; and the same with the dual-decode layout
// probe, which decodes every chunk on one worker. Reported for each: the real-time factor (time over
// audio time, the runtime using every core), the time during which no prediction ran as a share of
// the audio's duration, and the encoder's FLOP rate against the sgemm peak measured in the same run.
//
//     bench_parakeet_long_audio [--minutes=N]    (audio length, default 10)

#include "RealSizeParakeetSet.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace sonvale;
using bench::parakeet::CountingModel;
using bench::parakeet::RealSizeSet;
using bench::parakeet::toneWordAudio;
using Clock = std::chrono::steady_clock;

int gMinutes = 10;

void runLongAudio(benchmark::State &state, bool dualDecode) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeSet &set = RealSizeSet::shared();
    const AsrModels &shared = *set.models;
    const auto encoder = std::make_shared<CountingModel>(shared.encoder());
    const AsrModels models(encoder, shared.preprocessor(), shared.decoder(), shared.joint(), nullptr,
                           shared.configuration(), shared.vocabulary(), shared.version());
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 4, .dualDecodeArbitration = dualDecode}), models);
    const std::vector<float> samples = toneWordAudio(gMinutes * 750);
    double wall = 0;
    std::size_t tokens = 0;
    int passes = 0;
    for (auto _ : state) {
        set.warm(manager);
        encoder->predictions = 0;
        TdtDecoderState decoderState(manager.decoderLayerCount());
        const auto start = Clock::now();
        const ASRResult result = manager.transcribe(samples, decoderState);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        tokens = result.tokenTimings ? result.tokenTimings->size() : 0;
        passes = encoder->predictions.load();
        state.SetIterationTime(wall);
    }
    set.report(state, wall, static_cast<double>(samples.size()) / 16000.0, passes, tokens);
    state.counters["encoder_passes"] = passes;
}

void BM_ParakeetLongAudio(benchmark::State &state) {
    runLongAudio(state, false);
}
BENCHMARK(BM_ParakeetLongAudio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParakeetLongAudioDualDecode(benchmark::State &state) {
    runLongAudio(state, true);
}
BENCHMARK(BM_ParakeetLongAudioDualDecode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(
        argc, argv, "--minutes=", [](double value) { gMinutes = std::max(1, static_cast<int>(value)); });
}
