// Supertonic-3 synthesis through the manager with random-weight models of the sizes the stand-in tool
// states: about 10 s of speech (two chunks of 70 characters, each 79 scalars once tagged, at 0.0633 s per
// scalar) with 8 flow-matching steps, once with the dynamic 4-bit estimator and once with the 4-bit
// estimators of the latent buckets (each chunk's 72 frames run on the 128 bucket). Reported: the
// real-time factor on all cores, the wall time outside predictions as a share of the audio's duration
// (chunking, normalization and encoding, noise, padding, joining), and each model's FLOP rate as a
// fraction of the sgemm peak.
//
//     bench_supertonic3 [--steps=N]    (flow-matching steps, default 8)

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/Supertonic3StandIns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

int gSteps = 8;

// Two paragraphs of exactly 70 characters, each ending in a full stop.
const std::string kText = "The harbour lights came on one by one as the last ferry left the pier.\n\n"
                          "She counted the boats twice, then wrote the numbers in her small book.";

struct Fixture : bench::ClockedModelSet {
    std::filesystem::path folder;
    ttsstandins::Supertonic3RealSizeFlops flops;

    Fixture() {
        char pattern[] = "/tmp/supertonic3-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        flops = ttsstandins::writeSupertonic3RealSizeRepository(folder / "supertonic-3");
    }
    ~Fixture() { std::filesystem::remove_all(folder); }

    std::unique_ptr<Supertonic3Manager> manager(Supertonic3VectorEstimator estimator) {
        const auto loader = [this](const std::filesystem::path &bundle,
                                   const platform::ml::MLModelConfiguration &configuration) {
            return load(bundle, configuration);
        };
        auto engine = std::make_unique<Supertonic3Manager>(folder, platform::ml::MLComputeUnits::all, estimator,
                                                           Supertonic3Manager::Dependencies{loader, {}});
        engine->initialize();
        return engine;
    }

    // FLOPs of one prediction of a model whose latent has `frames` frames, fed `padded` frames to the
    // estimator.
    double flopsOf(const std::string &bundle, std::int64_t frames, std::int64_t padded) const {
        if (bundle.starts_with("TextEncoder"))
            return flops.textEncoder;
        if (bundle.starts_with("DurationPredictor"))
            return flops.durationPredictor;
        if (bundle.starts_with("Vocoder"))
            return flops.vocoderPerFrame * static_cast<double>(frames);
        if (bundle.starts_with("VectorEstimator"))
            return flops.estimatorPerFrame * static_cast<double>(padded) + flops.estimatorFixed;
        return 0;
    }
};

void run(benchmark::State &state, Supertonic3VectorEstimator estimator) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    auto engine = fixture.manager(estimator);
    const auto style = Supertonic3VoiceStyle::load(fixture.folder / "supertonic-3" / "voice_styles" / "M1.json");
    engine->synthesize(kText, "en", style, gSteps, 1.0F); // loads the bucket, warms the caches

    double wall = 0, outside = 0, audioSeconds = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        const auto speech = engine->synthesize(kText, "en", style, gSteps, 1.0F);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(speech.samples.size()) / 44100.0;
        state.SetIterationTime(wall);
    }
    // Every chunk: 79 scalars at 0.0633 s, 5.0 s, 72 latent frames.
    const std::int64_t frames = 72;
    const std::int64_t padded = estimator.kind() == Supertonic3VectorEstimator::Kind::aneBucketed ? 128 : frames;
    state.counters["steps"] = gSteps;
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds,
        [&](const std::string &bundle) { return fixture.flopsOf(bundle, frames, padded); }, peak);
}

void BM_Supertonic3DynamicInt4(benchmark::State &state) {
    run(state, Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4));
}
void BM_Supertonic3BucketedInt4(benchmark::State &state) {
    run(state, Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
}
BENCHMARK(BM_Supertonic3DynamicInt4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Supertonic3BucketedInt4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--steps=", [](double value) { gSteps = static_cast<int>(value); });
}
