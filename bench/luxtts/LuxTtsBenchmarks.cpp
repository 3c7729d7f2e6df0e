// LuxTTS synthesis of one span with random-weight models of the sizes the stand-in tool states, for a
// short and a long span (the 282- and the 555-frame vocoder). Reported: the real-time factor on all
// cores, the wall time outside predictions as a share of the audio's duration (prompt mel, conditions,
// noise and solver), and each model's FLOP rate as a fraction of the sgemm peak. The manager's request
// runs the same way: about 5.5 s in one pass (the most the 555-frame vocoder gives) and 60 s in spans,
// with the prompt read from a file, the span planning, the pause measurement and the joins outside.
//
//     bench_luxtts [--prompt-seconds=N]    (prompt length, default 4)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsManager.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/LuxTtsStandIns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

double gPromptSeconds = 4.0;

struct Fixture : bench::ClockedModelSet {
    std::filesystem::path folder;
    ttsstandins::LuxTtsRealSizeFlops flops;
    std::shared_ptr<LuxTtsModelStore> store;

    Fixture() {
        char pattern[] = "/tmp/luxtts-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        flops = ttsstandins::writeLuxTtsRealSizeRepository(folder / Repo(Repo::luxtts).folderName());
        const auto loader = [this](const std::filesystem::path &bundle,
                                   const platform::ml::MLModelConfiguration &configuration) {
            return load(bundle, configuration);
        };
        store = std::make_shared<LuxTtsModelStore>(folder, "gpu", std::nullopt, loader);
        store->loadIfNeeded();
    }
    ~Fixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }

    double flopsOf(const std::string &bundle) const {
        if (bundle.starts_with("TextEncoder"))
            return flops.textEncoder;
        if (bundle.starts_with("FmDecoder"))
            return flops.fmDecoder;
        return bundle.starts_with("Vocoder282") ? flops.vocoder282 : flops.vocoder555;
    }
};

std::vector<float> promptAudio() {
    std::vector<float> samples(static_cast<std::size_t>(gPromptSeconds * 24000.0));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] =
            static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 180.0 * static_cast<double>(n) / 24000.0));
    return samples;
}

// Token ids 1 … 20 in turn.
std::vector<std::int64_t> tokens(std::size_t count) {
    std::vector<std::int64_t> ids(count);
    for (std::size_t k = 0; k < count; ++k)
        ids[k] = static_cast<std::int64_t>(1 + k % 20);
    return ids;
}

void BM_LuxTtsRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    const auto prompt = promptAudio();
    const auto promptFrames = static_cast<double>((prompt.size() + 128) / 256);
    const auto promptIds = tokens(60);
    // Text tokens that make about state.range(0) generated frames.
    const auto textCount =
        static_cast<std::size_t>(std::max(2.0, std::floor(static_cast<double>(state.range(0)) * 60.0 / promptFrames)));
    const auto textIds = tokens(textCount);
    const LuxTtsSynthesizer synthesizer(fixture.store);
    synthesizer.synthesize(promptIds, textIds, prompt, 1.0F, 1); // warms the caches and loads the vocoder

    double wall = 0, outside = 0, audioSeconds = 0;
    std::int64_t generated = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        const auto result = synthesizer.synthesize(promptIds, textIds, prompt, 1.0F, 2);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(result.samples.size()) / 48000.0;
        generated = result.generatedFrames;
        state.SetIterationTime(wall);
    }
    state.counters["generated_frames"] = static_cast<double>(generated);
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds, [&](const std::string &bundle) { return fixture.flopsOf(bundle); }, peak);
}
BENCHMARK(BM_LuxTtsRealSize)->Arg(250)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LuxTtsManagerRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    const auto prompt = promptAudio();
    const std::filesystem::path promptFile = fixture.folder / "prompt.wav";
    {
        const auto wav = AudioWAV::data(prompt, 24000.0, false);
        std::ofstream(promptFile, std::ios::binary)
            .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }
    const auto promptFrames = static_cast<double>((prompt.size() + 128) / 256);
    const auto promptIds = tokens(60);
    // Text tokens for about state.range(0) tenths of a second of speech at the prompt's pace.
    const double frames = static_cast<double>(state.range(0)) / 10.0 * 48000.0 / 512.0;
    const auto textIds = tokens(static_cast<std::size_t>(std::floor(frames * 60.0 / promptFrames)));
    LuxTtsManager::Seams seams;
    seams.loader = [&fixture](const std::filesystem::path &bundle,
                              const platform::ml::MLModelConfiguration &configuration) {
        return fixture.load(bundle, configuration);
    };
    LuxTtsManager manager(fixture.folder, "gpu", std::nullopt, seams);
    manager.initialize({});
    manager.synthesizeTokens(textIds, promptFile, promptIds, 1.0F, 1, 0, 0); // warms up and loads the vocoders

    double wall = 0, outside = 0, audioSeconds = 0;
    LuxTtsSynthesisResult result;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        result = manager.synthesizeTokens(textIds, promptFile, promptIds, 1.0F, 2, 0, 0);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(result.samples.size()) / 48000.0;
        state.SetIterationTime(wall);
    }
    state.counters["text_tokens"] = static_cast<double>(textIds.size());
    state.counters["generated_frames"] = static_cast<double>(result.generatedFrames);
    state.counters["residual_pauses"] = result.residualPauses;
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds, [&](const std::string &bundle) { return fixture.flopsOf(bundle); }, peak);
}
BENCHMARK(BM_LuxTtsManagerRealSize)->Arg(55)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--prompt-seconds=", [](double value) { gPromptSeconds = value; });
}
