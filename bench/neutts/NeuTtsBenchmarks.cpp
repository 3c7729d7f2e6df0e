// NeuTTS synthesis with random-weight models of the real sizes: about 10 s of speech (500 generated
// tokens). Reported: the real-time factor of a whole synthesis on all cores, the wall time outside
// predictions (prompt, decode-state seeding and top-k sampling included) as a share of the audio's
// duration, the mean decode step, and the FLOP rate of the prefill and the codec ("vocoder") against the
// sgemm peak. BM_NeuTtsSampleTopK times one sampled token over a vocabulary-sized logit row for k = 50
// (the recommended value), 10,000 and the whole vocabulary (66,536).
//
//     bench_neutts [--scale=F]    (the speech length times F, default 1)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsManager.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ChatterboxStageClocks.hpp"
#include "tts-standins/NeuTtsStandIns.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace sonvale;
namespace K = NeuTtsConstants;

double gScale = 1.0;
const std::string kText = "Every layer of this model runs at full size, and random weights cost the same work.";
const std::string kSpeaker = "emily";
const std::string kEmotion = "neutral";

struct NeuTtsFixture {
    std::filesystem::path folder;
    bench::ChatterboxStageClocks clocks;
    std::unique_ptr<NeuTtsManager> manager;

    // The decode model ends at the position that makes `seconds` of speech; random scores pick a speech
    // token for all but about one step in seventy.
    explicit NeuTtsFixture(double seconds) {
        char pattern[] = "/tmp/neutts-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        const auto repoDir = folder / Repo(Repo::neuTts).folderName();
        ttsstandins::writeNeuTtsRepository(repoDir);
        const NeuTtsBpeTokenizer tokenizer(repoDir / "tokenizer.json");
        const auto reference = NeuTtsPrompt::SpeakerReference::read(repoDir / "samples" / (kSpeaker + ".json"));
        const auto prompt =
            static_cast<std::int64_t>(NeuTtsPrompt::buildIds(tokenizer, kText, reference, kEmotion).size());
        ttsstandins::NeuTtsRealSize size;
        size.stopFrom = prompt + std::lround(seconds * 50.0) - 1;
        const auto codes = static_cast<double>(size.stopFrom - prompt + 1);
        const auto flops = ttsstandins::writeNeuTtsRealSizeRepository(repoDir, size);
        clocks.prefill.flops = flops.prefill;
        clocks.decode.flops = flops.decode;
        clocks.vocoder.flops = flops.codecPerCode * codes;
        manager = std::make_unique<NeuTtsManager>(
            [this](const DownloadProgressHandler &progress, const platform::CancellationToken &cancellation) {
                auto models = NeuTtsModels::load(folder, progress, cancellation);
                models.prefill = clocks.clocked(models.prefill, clocks.prefill);
                models.decode = clocks.clocked(models.decode, clocks.decode);
                models.codec = clocks.clocked(models.codec, clocks.vocoder);
                return models;
            });
        manager->initialize();
    }
    ~NeuTtsFixture() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }
};

void BM_NeuTts10s(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    NeuTtsFixture fixture(10.0 * gScale);
    const auto speak = [&] {
        return fixture.manager->synthesize(kText, kSpeaker, kEmotion, K::temperature, K::topK, 42).samples.size();
    };
    bench::runChatterboxSynthesis(state, fixture.clocks, speak);
}
BENCHMARK(BM_NeuTts10s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One token of top-k sampling: a scan of 66,536 logits (speech tokens and text vocabulary) into the
// k-slot table, then the weights and one draw. The logits are the random scores of a model with
// random weights; the end token is barred as it is for the first 50 tokens.
void BM_NeuTtsSampleTopK(benchmark::State &state) {
    constexpr std::size_t kVocabulary = 66536;
    std::mt19937 engine(11);
    std::normal_distribution<float> score(0.0F, 3.0F);
    std::vector<float> logits(kVocabulary);
    for (float &logit : logits)
        logit = score(engine);
    SplitMix64 rng(42);
    for (auto _ : state)
        benchmark::DoNotOptimize(NeuTtsSynthesizer::sampleTopK(logits, state.range(0), K::temperature, 1003, rng));
}
BENCHMARK(BM_NeuTtsSampleTopK)->Arg(50)->Arg(10000)->Arg(66536)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--scale=", [](double value) { gScale = value; });
}
