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
#include "support/ChatterboxStageClocks.hpp"
#include "tts-standins/ChatterboxStandIns.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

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

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--seconds=", [](double value) { gSeconds = value; });
}
