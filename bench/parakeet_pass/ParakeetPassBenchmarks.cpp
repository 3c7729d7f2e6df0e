// The batch recognizer with a Parakeet v3 set of the production sizes and random weights
// (tools/asr-standins): a preprocessor with a 128-bin spectrogram, a 24-layer 1024-wide FastConformer
// encoder, a two-layer 640 LSTM decoder and a joint over 8,193 tokens whose decisions follow the tone
// words, spoken on one frame in three. Three cases: the model pass over 15-s windows, a 15-s WAV file
// through transcribe(), and ten minutes through transcribeChunk() in 15-s windows every 10 s.
// Reported for each: the real-time factor (time over audio time, the runtime using every core), the
// time spent outside model predictions as a share of the audio's duration, and the encoder's FLOP rate
// against the sgemm peak measured in the same run.
//
//     bench_parakeet_pass [--windows=N]    (model-pass windows and file repetitions, default 8)

#include "RealSizeParakeetSet.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using bench::parakeet::RealSizeSet;
using bench::parakeet::toneWordAudio;
using Clock = std::chrono::steady_clock;

int gWindows = 8;
constexpr double kWindowSeconds = 15.0;
constexpr int kSlidingMinutes = 10;

void BM_ParakeetPass(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeSet &set = RealSizeSet::shared();
    AsrManager manager(ASRConfig(), *set.models);
    std::vector<std::vector<float>> windows;
    for (int w = 0; w < gWindows; ++w) {
        windows.push_back(toneWordAudio(187, w));
        windows.back().resize(asr::kParakeetWindowSamples, 0.0F);
    }
    double wall = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        set.warm(manager);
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
    set.report(state, wall, gWindows * kWindowSeconds, gWindows, tokens);
}
BENCHMARK(BM_ParakeetPass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParakeetFile(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeSet &set = RealSizeSet::shared();
    AsrManager manager(ASRConfig(), *set.models);
    std::vector<float> samples = toneWordAudio(187);
    samples.resize(asr::kParakeetWindowSamples, 0.0F);
    const std::filesystem::path wav = set.folder / "window.wav";
    const auto bytes = AudioWAV::data(samples, 16000, false);
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    double wall = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        set.warm(manager);
        tokens = 0;
        const auto start = Clock::now();
        for (int r = 0; r < gWindows; ++r) {
            TdtDecoderState decoderState(2);
            const ASRResult result = manager.transcribe(wav, decoderState);
            tokens += result.tokenTimings ? result.tokenTimings->size() : 0;
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    set.report(state, wall, gWindows * kWindowSeconds, gWindows, tokens);
}
BENCHMARK(BM_ParakeetFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParakeetSlidingWindow(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeSet &set = RealSizeSet::shared();
    AsrManager manager(ASRConfig(), *set.models);
    const std::vector<float> samples = toneWordAudio(kSlidingMinutes * 750);
    constexpr std::size_t window = 187 * 1280, stride = 125 * 1280;
    double wall = 0;
    std::size_t tokensKept = 0;
    int windows = 0;
    for (auto _ : state) {
        set.warm(manager);
        std::vector<int> tokens, frames;
        TdtDecoderState decoderState(2);
        windows = 0;
        const auto start = Clock::now();
        for (std::size_t begin = 0; begin < samples.size(); begin += stride) {
            const std::size_t end = std::min(samples.size(), begin + window);
            const std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                           samples.begin() + static_cast<std::ptrdiff_t>(end));
            const int offset = static_cast<int>(begin / 1280);
            const auto chunk = manager.transcribeChunk(piece, decoderState, tokens,
                                                       tokens.empty() ? std::nullopt : std::optional(frames), offset,
                                                       end == samples.size());
            tokens.resize(tokens.size() - static_cast<std::size_t>(chunk.droppedPreviousTokens));
            frames.resize(tokens.size());
            for (std::size_t i = 0; i < chunk.tokens.size(); ++i) {
                tokens.push_back(chunk.tokens[i]);
                frames.push_back(chunk.timestamps[i] + offset);
            }
            ++windows;
            if (end == samples.size())
                break;
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        tokensKept = tokens.size();
        state.SetIterationTime(wall);
    }
    set.report(state, wall, static_cast<double>(samples.size()) / 16000.0, windows, tokensKept);
    state.counters["windows"] = windows;
}
BENCHMARK(BM_ParakeetSlidingWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(
        argc, argv, "--windows=", [](double value) { gWindows = std::max(1, static_cast<int>(value)); });
}
