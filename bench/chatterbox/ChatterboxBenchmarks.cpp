// Chatterbox synthesis of about 10 s of speech with random-weight models of the real sizes. Reported:
// the real-time factor of a whole synthesis on all cores, the wall time outside predictions (seeding the
// decode state, guidance, sampling and the flow and vocoder noise included) as a share of the audio's
// duration, the mean decode step, and the FLOP rate of the prefill, flow and vocoder against the sgemm
// peak.
//
//     bench_chatterbox [--seconds=N]    (speech length to aim for, default 10)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/ChatterboxStandIns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

double gSeconds = 10.0;
const std::string kText = "Every layer of this model runs at full size, and random weights cost the same work.";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ModelClock {
    PredictionClock clock;
    std::shared_ptr<ClockedModel> model;
    double flops = 0;
};

struct Fixture {
    std::filesystem::path folder;
    PredictionClock all;
    ModelClock prefill, decode, flow, vocoder;
    std::unique_ptr<ChatterboxManager> manager;

    Fixture() {
        char pattern[] = "/tmp/chatterbox-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        const auto repoDir = folder / Repo(Repo::chatterbox).folderName();
        // The prefix is the voice's 34 rows, the text between its start and stop tokens and two speech
        // starts. A fifth of the sampled tokens are not speech tokens (random logits), so aim for 5/4 as
        // many before the decode model repeats one.
        ttsstandins::writeChatterboxRepository(repoDir);
        const ChatterboxTokenizer tokenizer(repoDir / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
        const auto prefix =
            ttsstandins::ChatterboxDesign::condRows +
            static_cast<std::int64_t>(tokenizer.encode(ChatterboxTokenizer::puncNorm(kText), "en").size()) + 4;
        ttsstandins::ChatterboxRealSize size;
        size.repeatFrom = prefix + static_cast<std::int64_t>(std::lround(gSeconds * 25.0 * 1.25));
        const auto flops = ttsstandins::writeChatterboxRealSizeRepository(repoDir, size);
        prefill.flops = flops.prefill;
        decode.flops = flops.decode;
        flow.flops = flops.flow;
        vocoder.flops = flops.vocoder;
        manager = std::make_unique<ChatterboxManager>(
            [this](const DownloadProgressHandler &progress, const platform::CancellationToken &cancellation) {
                auto models = ChatterboxModels::load(folder, progress, cancellation);
                models.prefill = clocked(models.prefill, prefill);
                models.decode = clocked(models.decode, decode);
                models.flow = clocked(models.flow, flow);
                models.vocoder = clocked(models.vocoder, vocoder);
                return models;
            });
        manager->initialize();
    }
    ~Fixture() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }

    std::shared_ptr<const platform::ml::Model> clocked(std::shared_ptr<const platform::ml::Model> model,
                                                       ModelClock &entry) {
        entry.model = std::make_shared<ClockedModel>(std::move(model), entry.clock);
        return std::make_shared<ClockedModel>(entry.model, all);
    }

    void resetClocks() {
        all.reset();
        for (ModelClock *entry : {&prefill, &decode, &flow, &vocoder}) {
            entry->clock.reset();
            entry->model->resetPredictions();
        }
    }
};

void BM_ChatterboxRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    const auto speak = [&] { return fixture.manager->synthesize(kText, "en", 0.5F, 0.8F, 2.0F, 0.05F, 1.0F, 42); };
    speak(); // warms the caches and the compute pool

    double wall = 0, outside = 0, audioSeconds = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        const auto audio = speak();
        wall = secondsSince(start);
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(audio.samples.size()) / 24000.0;
        state.SetIterationTime(wall);
    }
    state.counters["threads"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_predictions_share_of_audio"] = outside / audioSeconds;
    const auto steps = static_cast<double>(fixture.decode.model->predictions());
    state.counters["decode_steps"] = steps;
    state.counters["decode_step_ms"] = 1000.0 * fixture.decode.clock.busySeconds() / std::max(steps, 1.0);
    for (const auto &[name, entry] : {std::pair{"prefill", &fixture.prefill}, std::pair{"decode", &fixture.decode},
                                      std::pair{"flow", &fixture.flow}, std::pair{"vocoder", &fixture.vocoder}}) {
        const double busy = entry->clock.busySeconds();
        state.counters[std::string(name) + "_s"] = busy;
        if (busy > 0)
            state.counters[std::string(name) + "_of_peak"] =
                static_cast<double>(entry->model->predictions()) * entry->flops / busy / peak;
    }
}
BENCHMARK(BM_ChatterboxRealSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--seconds=", [](double value) { gSeconds = value; });
}
