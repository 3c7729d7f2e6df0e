// StyleTTS2 synthesis with random-weight stages of the sizes the stand-in tool states, for about 10 s and
// 30 s of speech. The token ids go through the synthesizer in chunks of 160 ids (what a 255-character
// phoneme chunk of English gives), each token taking five frames (62.5 ms), so 10 s is one chunk on the
// 256-token bucket and 30 s three. Reported: the real-time factor on all cores, the wall time outside
// predictions as a share of the audio's duration (reference mel, style blend, alignment, stretching,
// noise), and each stage's FLOP rate as a fraction of the sgemm peak.
//
//     bench_styletts2 [--reference-seconds=N]    (reference length, default 3)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/StyleTTS2StandIns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using Size = ttsstandins::StyleTTS2RealSize;

double gReferenceSeconds = 3.0;
constexpr std::int64_t kChunkTokens = 160;

struct Fixture : bench::ClockedModelSet {
    std::filesystem::path folder;
    ttsstandins::StyleTTS2RealSizeFlops flops;
    std::shared_ptr<StyleTTS2ModelStore> store;

    Fixture() {
        char pattern[] = "/tmp/styletts2-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        flops = ttsstandins::writeStyleTTS2RealSizeStages(folder / Repo(Repo::styletts2).folderName());
        const auto loader = [this](const std::filesystem::path &bundle,
                                   const platform::ml::MLModelConfiguration &configuration) {
            return load(bundle, configuration);
        };
        store = std::make_shared<StyleTTS2ModelStore>(folder, platform::ml::MLComputeUnits::all, loader);
        store->loadIfNeeded();
    }
    ~Fixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }

    // FLOPs of one prediction of a stage for a chunk of `tokens` ids, `frames` aligned frames and a
    // reference of `melFrames` frames.
    double flopsOf(const std::string &bundle, std::int64_t tokens, std::int64_t frames, std::int64_t melFrames) const {
        const auto n = static_cast<double>(tokens);
        const auto f = static_cast<double>(frames);
        if (bundle.starts_with("text_encoder"))
            return flops.textEncoderPerToken * n;
        if (bundle.starts_with("ref_encoder"))
            return flops.refEncoderPerMelFrame * static_cast<double>(melFrames);
        if (bundle.starts_with("duration_predictor"))
            return flops.durationPredictorPerToken * n;
        if (bundle.starts_with("fused_f0n_har_source"))
            return flops.sourcePerFrame * f;
        if (bundle.starts_with("decoder_pre"))
            return flops.decoderPrePerFrame * f;
        if (bundle.starts_with("decoder_upsample"))
            return flops.decoderUpsamplePerFrame * f;
        if (bundle.starts_with("fused_diffusion_sampler"))
            return flops.sampler;
        const std::string lengths[] = {"bert_fp16.", "bert_fp16_t64", "bert_fp16_t128", "bert_fp16_t256"};
        for (std::size_t k = 0; k < 4; ++k)
            if (bundle.starts_with(lengths[k]))
                return flops.bert[k];
        return 0;
    }
};

std::vector<float> referenceAudio() {
    std::vector<float> samples(static_cast<std::size_t>(gReferenceSeconds * 24000.0));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] =
            static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 180.0 * static_cast<double>(n) / 24000.0));
    return samples;
}

// Symbol ids 16 … 63 in turn, after the pad id.
std::vector<std::int32_t> chunkIds() {
    std::vector<std::int32_t> ids(static_cast<std::size_t>(kChunkTokens));
    for (std::size_t k = 1; k < ids.size(); ++k)
        ids[k] = static_cast<std::int32_t>(16 + k % 48);
    return ids;
}

void BM_StyleTTS2RealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    const StyleTTS2MelExtractor extractor;
    const auto reference = referenceAudio();
    const StyleTTS2Synthesizer synthesizer(fixture.store);
    const auto ids = chunkIds();
    const std::int64_t chunks = state.range(0);
    const auto warm = extractor.compute(reference);
    synthesizer.synthesize(ids, warm.mel, warm.frames, 0.3F, 0.7F, 1); // loads the bucket, warms the caches

    double wall = 0, outside = 0, audioSeconds = 0;
    std::int64_t melFrames = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        const auto mel = extractor.compute(reference);
        std::vector<float> speech;
        for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
            const auto samples =
                synthesizer.synthesize(ids, mel.mel, mel.frames, 0.3F, 0.7F, static_cast<std::uint64_t>(chunk + 2));
            speech.insert(speech.end(), samples.begin(), samples.end());
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(speech.size()) / StyleTTS2Constants::sampleRate;
        melFrames = mel.frames;
        state.SetIterationTime(wall);
    }
    const std::int64_t frames = kChunkTokens * Size::framesPerToken;
    state.counters["chunks"] = static_cast<double>(chunks);
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds,
        [&](const std::string &bundle) { return fixture.flopsOf(bundle, kChunkTokens, frames, melFrames); }, peak);
}
BENCHMARK(BM_StyleTTS2RealSize)->Arg(1)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--reference-seconds=", [](double value) { gReferenceSeconds = value; });
}
