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
#include "support/ChatterboxStageClocks.hpp"
#include "tts-standins/ChatterboxNanoStandIns.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace K = ChatterboxNanoConstants;
using Capacity = ChatterboxNanoOutputCapacity;

double gScale = 1.0;
const std::string kText = "Every layer of this model runs at full size, and random weights cost the same work.";

struct NanoFixture {
    std::filesystem::path folder;
    bench::ChatterboxStageClocks clocks;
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
        clocks.prefill.flops = flops.prefill;
        clocks.decode.flops = flops.decode;
        clocks.flow.flops = flops.flow[index];
        clocks.vocoder.flops = flops.vocoder[index];
        manager = std::make_unique<ChatterboxNanoManager>(
            capacity, [this](Capacity asked, const DownloadProgressHandler &progress,
                             const platform::CancellationToken &cancellation) {
                auto models = ChatterboxNanoModels::load(folder, asked, progress, cancellation);
                models.prefill = clocks.clocked(models.prefill, clocks.prefill);
                models.decode = clocks.clocked(models.decode, clocks.decode);
                models.flow = clocks.clocked(models.flow, clocks.flow);
                models.vocoder = clocks.clocked(models.vocoder, clocks.vocoder);
                return models;
            });
        manager->initialize();
    }
    ~NanoFixture() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }
};

void runNano(benchmark::State &state, Capacity capacity, double seconds) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    NanoFixture fixture(capacity, seconds * gScale);
    const auto speak = [&] {
        return fixture.manager->synthesize(kText, K::temperature, K::topK, K::topP, K::repetitionPenalty, 42);
    };
    bench::runChatterboxSynthesis(state, fixture.clocks, [&] { return speak().samples.size(); });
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
