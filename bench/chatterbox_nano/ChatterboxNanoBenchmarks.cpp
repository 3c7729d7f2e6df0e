// Chatterbox Nano synthesis with random-weight models of the real sizes: about 10 s of speech in the
// standard capacity and 30 s in the extended one. Reported: the real-time factor of a whole synthesis on
// all cores, the wall time outside predictions (seeding the decode state, sampling and the flow and
// vocoder noise included) as a share of the audio's duration, the mean decode step, and the FLOP rate of
// the prefill, flow and vocoder against the sgemm peak.
//
//     bench_chatterbox_nano [--scale=F]    (both speech lengths times F, default 1)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/ChatterboxNanoStandIns.hpp"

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
namespace K = ChatterboxNanoConstants;
using Capacity = ChatterboxNanoOutputCapacity;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

double gScale = 1.0;
const std::string kText = "Every layer of this model runs at full size, and random weights cost the same work.";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ModelClock {
    PredictionClock clock;
    std::shared_ptr<ClockedModel> model;
    double flops = 0;
};

struct NanoFixture {
    std::filesystem::path folder;
    PredictionClock all;
    ModelClock prefill, decode, flow, vocoder;
    std::unique_ptr<ChatterboxNanoManager> manager;

    // The decode model stops at the position that makes `seconds` of speech, three silence tokens included.
    NanoFixture(Capacity capacity, double seconds) {
        char pattern[] = "/tmp/chatterbox-nano-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        const auto repoDir = folder / Repo(Repo::chatterboxNano).folderName();
        ttsstandins::writeChatterboxNanoRepository(repoDir);
        const auto tokenizer = repoDir / "tokenizer";
        const ChatterboxNanoTokenizer nano(tokenizer / "vocab.json", tokenizer / "merges.txt",
                                           tokenizer / "added_tokens.json");
        const auto prefix = ttsstandins::ChatterboxNanoDesign::condRows +
                            static_cast<std::int64_t>(nano.encode(ChatterboxNanoTokenizer::puncNorm(kText)).size()) + 1;
        ttsstandins::ChatterboxNanoRealSize size;
        const auto generated = std::lround(seconds * 25.0) - K::silenceTokenCount;
        size.stopFrom = prefix + generated - 1;
        const auto flops = ttsstandins::writeChatterboxNanoRealSizeRepository(repoDir, size);
        const std::size_t index = capacity == Capacity::standard ? 0 : 1;
        prefill.flops = flops.prefill;
        decode.flops = flops.decode;
        flow.flops = flops.flow[index];
        vocoder.flops = flops.vocoder[index];
        manager = std::make_unique<ChatterboxNanoManager>(
            capacity, [this](Capacity asked, const DownloadProgressHandler &progress,
                             const platform::CancellationToken &cancellation) {
                auto models = ChatterboxNanoModels::load(folder, asked, progress, cancellation);
                models.prefill = clocked(models.prefill, prefill);
                models.decode = clocked(models.decode, decode);
                models.flow = clocked(models.flow, flow);
                models.vocoder = clocked(models.vocoder, vocoder);
                return models;
            });
        manager->initialize();
    }
    ~NanoFixture() {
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

void runNano(benchmark::State &state, Capacity capacity, double seconds) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    NanoFixture fixture(capacity, seconds * gScale);
    const double peak = bench::sgemmPeakFlops();
    const auto speak = [&] {
        return fixture.manager->synthesize(kText, K::temperature, K::topK, K::topP, K::repetitionPenalty, 42);
    };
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

void BM_ChatterboxNanoStandard10s(benchmark::State &state) {
    runNano(state, Capacity::standard, 10.0);
}
void BM_ChatterboxNanoExtended30s(benchmark::State &state) {
    runNano(state, Capacity::extended, 30.0);
}
BENCHMARK(BM_ChatterboxNanoStandard10s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ChatterboxNanoExtended30s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--scale=", [](double value) { gScale = value; });
}
