// PocketTTS synthesis of about 20 s of speech with random-weight models of the real sizes, on the 6- and
// the 24-layer pack. Reported: the real-time factor of a whole synthesis on all cores, the time to the
// first audio of a stream and of a session (and how it compares with the predictions that first frame
// needs), the first audio of the very first stream after `initialize()` against the same stream once
// warm (goal: at most 1.5 times) beside the time `initialize()` took, the wall time outside predictions as a share of
// the audio's duration (goal: at most 2 %), and each model's FLOP rate as a fraction of the sgemm peak.
//
//     bench_pockettts [--seconds=N]    (speech length to aim for, default 20)

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/PocketTtsStandIns.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

double gSeconds = 20.0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sentences of eight words: without an end of speech each chunk runs its budget of (8 + 2) × 12.5 frames,
// 10 s of speech.
std::string textOfAbout(double seconds) {
    static const std::vector<std::string> sentences{
        "Every layer of this model runs at full size.",
        "The benchmark counts frames and times each prediction.",
        "Random weights still cost the same amount of work.",
        "A longer text would simply take proportionally longer.",
    };
    std::string text;
    const auto count = static_cast<std::size_t>(std::max(1.0, std::round(seconds / 10.0)));
    for (std::size_t k = 0; k < count; ++k)
        text += (k ? " " : "") + sentences[k % sentences.size()];
    return text;
}

struct Fixture : bench::ClockedModelSet {
    std::filesystem::path folder;
    ttsstandins::PocketTtsRealSize size;
    ttsstandins::PocketTtsRealSizeFlops flops;
    std::unique_ptr<PocketTtsManager> manager;
    double initializeSeconds = 0;

    explicit Fixture(std::int64_t layers) {
        char pattern[] = "/tmp/pockettts-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        size.layers = layers;
        flops =
            ttsstandins::writePocketTtsRealSizeRepository(PocketTtsResourceDownloader::repositoryFolder(folder), size);
        const auto loader = [this](const std::filesystem::path &bundle,
                                   const platform::ml::MLModelConfiguration &configuration) {
            return load(bundle, configuration);
        };
        manager = std::make_unique<PocketTtsManager>(
            "alba", layers == 24 ? PocketTtsLanguage::german24L : PocketTtsLanguage::english, folder,
            PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaults(), loader);
        const auto start = Clock::now();
        manager->initialize();
        initializeSeconds = secondsSince(start);
    }
    ~Fixture() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }

    double flopsOf(const std::string &bundle) const {
        if (bundle.starts_with("cond_prefill"))
            return flops.conditioner;
        if (bundle.starts_with("flowlm"))
            return flops.flowLM;
        if (bundle.starts_with("flow_decoder"))
            return flops.flowDecoder;
        return flops.mimiDecoder;
    }
};

// Seconds to the first audio of a stream of `text`, and that time over the predictions it took.
std::pair<double, double> firstStreamAudio(Fixture &fixture, const std::string &text) {
    fixture.resetClocks();
    const auto start = Clock::now();
    auto stream = fixture.manager->synthesizeStreaming(text, std::nullopt, 0.7f);
    stream.next();
    const double seconds = secondsSince(start);
    return {seconds, seconds / std::max(fixture.all.busySeconds(), 1e-9)};
}

void BM_PocketTtsRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture(state.range(0));
    const std::string text = textOfAbout(gSeconds);
    // The first call after initialize() meets every cache cold; the same call again, warm.
    const double coldFirstAudio = firstStreamAudio(fixture, text).first;
    const double warmFirstAudio = firstStreamAudio(fixture, text).first;
    state.counters["cold_first_audio_s"] = coldFirstAudio;
    state.counters["warm_first_audio_s"] = warmFirstAudio;
    state.counters["cold_over_warm_first_audio"] = coldFirstAudio / warmFirstAudio;
    state.counters["initialize_s"] = fixture.initializeSeconds;
    const double peak = bench::sgemmPeakFlops();

    double wall = 0, outside = 0, audioSeconds = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        const auto result = fixture.manager->synthesizeDetailed(text, std::nullopt, 0.7f, true);
        wall = secondsSince(start);
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(result.samples.size()) / 24000.0;
        state.SetIterationTime(wall);
    }
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds, [&](const std::string &bundle) { return fixture.flopsOf(bundle); }, peak);

    // First audio of a stream: the chunk's conditioning and one step of each model.
    const auto [streamFirstAudio, overPredictions] = firstStreamAudio(fixture, text);
    state.counters["stream_first_audio_s"] = streamFirstAudio;
    state.counters["stream_first_audio_over_predictions"] = overPredictions;
    // First audio of a session: the voice is conditioned when the session is made.
    fixture.resetClocks();
    const auto start = Clock::now();
    const auto session = fixture.manager->makeSession(std::nullopt, 0.7f, 1);
    session->enqueue(text);
    session->finish();
    const auto frames = session->frames();
    frames->next();
    state.counters["session_first_audio_s"] = secondsSince(start);
    state.counters["session_first_audio_over_predictions"] =
        secondsSince(start) / std::max(fixture.all.busySeconds(), 1e-9);
    session->cancel();
}
BENCHMARK(BM_PocketTtsRealSize)->Arg(6)->Arg(24)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--seconds=", [](double value) { gSeconds = value; });
}
