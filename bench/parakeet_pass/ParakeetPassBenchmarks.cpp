// The batch recognizer's model pass over 15-s windows (240,000 samples) with a Parakeet v3 set of the
// production sizes and random weights (tools/asr-standins): a preprocessor with a 128-bin
// spectrogram, a 24-layer 1024-wide FastConformer encoder, a two-layer 640 LSTM decoder and a joint
// over 8,193 tokens whose decisions follow the tone words, spoken on one frame in three. Reported:
// the real-time factor (pass time over audio time, the runtime using every core), the time spent
// outside model predictions as a share of the audio's duration, and the encoder's FLOP rate against
// the sgemm peak measured in the same run.
//
//     bench_parakeet_pass [--windows=N]    (default 8)

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using bench::ClockedModel;
using bench::PredictionClock;
using Clock = std::chrono::steady_clock;

int gWindows = 8;

// A word on the first of every three frames, cycling through the words, over one window.
std::vector<float> toneWordWindow(int offset) {
    asr::WordScript script;
    const auto &words = asr::toneWords();
    for (int f = 0, k = offset; f + 3 <= asr::kParakeetWindowFrames - 1; f += 3, ++k)
        script.push_back({words[static_cast<std::size_t>(k) % words.size()].word, 1}), script.push_back({"", 2});
    std::vector<float> samples = asr::renderToneWords(script);
    samples.resize(asr::kParakeetWindowSamples, 0.0F);
    return samples;
}

struct ClockedSet {
    PredictionClock all, encoderOnly;
    std::unique_ptr<AsrModels> models;
};

std::shared_ptr<const platform::ml::Model> clocked(const AsrModels::ModelPointer &model, PredictionClock &clock) {
    return std::make_shared<ClockedModel>(model, clock);
}

void BM_ParakeetPassRealSizeModels(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/parakeet-pass-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const double encoderFlops = asr::writeRealSizeParakeetSet(folder, {});
    const AsrModels loaded = AsrModels::loadLocal(folder, AsrModelVersion::v3);

    ClockedSet set;
    set.models = std::make_unique<AsrModels>(
        clocked(clocked(loaded.encoder(), set.encoderOnly), set.all), clocked(loaded.preprocessor(), set.all),
        clocked(loaded.decoder(), set.all), clocked(loaded.joint(), set.all), nullptr, loaded.configuration(),
        loaded.vocabulary(), loaded.version());
    AsrManager manager(ASRConfig(), *set.models);
    std::vector<std::vector<float>> windows;
    for (int w = 0; w < gWindows; ++w)
        windows.push_back(toneWordWindow(w));

    double wall = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        // One pass first, so that the cache and the runtime's buffers are warm.
        TdtDecoderState warmState(2);
        manager.executeMLInferenceWithTimings(windows[0], warmState, {.isLastChunk = true});
        set.all.reset();
        set.encoderOnly.reset();
        tokens = 0;
        const auto start = Clock::now();
        for (const auto &window : windows) {
            TdtDecoderState decoderState(2);
            tokens += manager.executeMLInferenceWithTimings(window, decoderState, {.isLastChunk = true})
                          .hypothesis.ySequence.size();
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    const double audioSeconds = gWindows * 15.0;
    const double encoderRate = encoderFlops * gWindows / set.encoderOnly.busySeconds();
    state.counters["audio_s"] = audioSeconds;
    state.counters["real_time_factor"] = wall / audioSeconds;
    state.counters["outside_predictions_share_of_audio"] = (wall - set.all.busySeconds()) / audioSeconds;
    state.counters["encoder_share_of_pass"] = set.encoderOnly.busySeconds() / wall;
    state.counters["tokens_per_frame"] = static_cast<double>(tokens) / (gWindows * 187.5);
    state.counters["encoder_gflops"] = encoderRate / 1e9;
    state.counters["encoder_share_of_sgemm_peak"] = encoderRate / bench::sgemmPeakFlops();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ParakeetPassRealSizeModels)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--windows=",
                                         [](double value) { gWindows = std::max(1, static_cast<int>(value)); });
}
