// Chatterbox synthesis of about 10 s of speech with random-weight models of the real sizes. Reported:
// the real-time factor of a whole synthesis on all cores, the wall time outside predictions (seeding the
// decode state, guidance, sampling and the flow and vocoder noise included) as a share of the audio's
// duration, the mean decode step, and the FLOP rate of the prefill, flow and vocoder against the sgemm
// peak. Apart, the vocoder's noise for a full bucket (9 harmonics × 480,000 samples, 4.32 M Gaussian
// values) on one thread, against its goal of 60 ms and against a plain loop of single draws, in
// alternating rounds (minimum and median of the time ratio; the values must be identical).
//
//     bench_chatterbox [--seconds=N]    (speech length to aim for, default 10)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "platform/math/ComputePool.hpp"
#include "support/AlternatingRounds.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ChatterboxStageClocks.hpp"
#include "tts-standins/ChatterboxStandIns.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace sonvale;

double gSeconds = 10.0;
const std::string kText = "Every layer of this model runs at full size, and random weights cost the same work.";

struct Fixture {
    std::filesystem::path folder;
    bench::ChatterboxStageClocks clocks;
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
        clocks.prefill.flops = flops.prefill;
        clocks.decode.flops = flops.decode;
        clocks.flow.flops = flops.flow;
        clocks.vocoder.flops = flops.vocoder;
        manager = std::make_unique<ChatterboxManager>(
            [this](const DownloadProgressHandler &progress, const platform::CancellationToken &cancellation) {
                auto models = ChatterboxModels::load(folder, progress, cancellation);
                models.prefill = clocks.clocked(models.prefill, clocks.prefill);
                models.decode = clocks.clocked(models.decode, clocks.decode);
                models.flow = clocks.clocked(models.flow, clocks.flow);
                models.vocoder = clocks.clocked(models.vocoder, clocks.vocoder);
                return models;
            });
        manager->initialize();
    }
    ~Fixture() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }
};

void BM_ChatterboxRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const auto speak = [&] { return fixture.manager->synthesize(kText, "en", 0.5F, 0.8F, 2.0F, 0.05F, 1.0F, 42); };
    bench::runChatterboxSynthesis(state, fixture.clocks, [&] { return speak().samples.size(); });
}
BENCHMARK(BM_ChatterboxRealSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_VocoderNoiseOneThread(benchmark::State &state) {
    constexpr std::size_t kValues = 9 * 480'000;
    constexpr double kGoalSeconds = 0.060;
    std::vector<float> ours(kValues), plain(kValues);
    // Called from inside a loop of the compute pool, the fill stays on the thread that runs it.
    const auto onOneThread = [](const std::function<void()> &work) {
        bench::Timing timing;
        platform::math::ComputePool::shared().parallelForEach(2, [&](std::int64_t index) {
            if (index == 0)
                timing = bench::timeOf(work);
        });
        return timing;
    };
    bench::AlternatingRounds rounds;
    for (auto _ : state) {
        rounds.add(onOneThread([&] {
                       SplitMix64 rng(42);
                       ChatterboxStages::fillGaussians(rng, ours);
                   }),
                   onOneThread([&] {
                       SplitMix64 rng(42);
                       for (float &value : plain)
                           value = rng.nextGaussian();
                   }));
        state.SetIterationTime(rounds.ours().back().wall);
    }
    state.counters["ms"] = rounds.oursWall().median * 1e3;
    state.counters["ms_min"] = rounds.oursWall().minimum * 1e3;
    state.counters["goal_ms"] = kGoalSeconds * 1e3;
    state.counters["plain_loop_ms"] = rounds.anchorWall().median * 1e3;
    bench::AlternatingRounds::report(state, "vs_plain_loop", rounds.timeRatio());
    state.counters["identical"] = ours == plain ? 1 : 0;
}
BENCHMARK(BM_VocoderNoiseOneThread)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--seconds=", [](double value) { gSeconds = value; });
}
