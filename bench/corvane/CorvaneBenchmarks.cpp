// Corvane synthesis with random-weight micro models of the sizes the stand-in tool states, for about 30 s
// of speech: English IPA text goes through the manager (chunks of at most 240 characters, symbols, the
// encoder, length regulation and the latent draw, a frame-bucket synthesizer, fades and pauses). Reported:
// the real-time factor on all cores, the wall time outside predictions as a share of the audio's duration,
// and each model's FLOP rate as a fraction of the sgemm peak.
//
//     bench_corvane [--sentences=N]    (repetitions of the test sentence, default 10: about 30 s)

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneManager.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/CorvaneStandIns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

double gSentences = 10;
constexpr CorvaneVariant::Case kVariant = CorvaneVariant::micro;

struct Fixture : bench::ClockedModelSet {
    std::filesystem::path folder;
    ttsstandins::CorvaneRealSizeFlops flops;
    std::unique_ptr<CorvaneManager> manager;

    Fixture() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        flops = ttsstandins::writeCorvaneRealSizeVariant(folder / CorvaneVariant(kVariant).repo().folderName(),
                                                         CorvaneConstants::interChannels(kVariant));
        CorvaneManager::Dependencies dependencies;
        dependencies.modelLoader = [this](const std::filesystem::path &bundle,
                                          const platform::ml::MLModelConfiguration &configuration) {
            return load(bundle, configuration);
        };
        // IPA only: the English front end is not part of the measurement.
        dependencies.fetchEnglishAssets = [](const std::optional<std::filesystem::path> &,
                                             const platform::CancellationToken &) -> std::filesystem::path {
            throw std::runtime_error("no English front end in the benchmark");
        };
        manager = std::make_unique<CorvaneManager>(kVariant, folder, platform::ml::MLComputeUnits::all,
                                                   CorvaneConstants::defaultNoiseScale, CorvaneConstants::defaultSpeed,
                                                   std::move(dependencies));
        manager->initialize();
    }
    ~Fixture() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }

    // FLOPs of one prediction: the encoder always sees 512 symbols, a synthesizer all frames of its bucket.
    double flopsOf(const std::string &bundle) const {
        if (bundle.starts_with("encoder"))
            return flops.encoder;
        const std::string prefix = "synthesizer_f";
        if (bundle.starts_with(prefix))
            return flops.perFrame * std::stod(bundle.substr(prefix.size()));
        return 0;
    }
};

std::string ipaText() {
    std::string text;
    for (int k = 0; k < static_cast<int>(gSentences); ++k)
        text += "\u00F0\u0259 kw\u026Ak b\u0279a\u028An f\u0251ks d\u0292\u028Cmps \u02C8o\u028Av\u025A "
                "\u00F0\u0259 le\u026Azi d\u0251\u0261, \u0259nd \u02C8\u025Bv\u0279i w\u028Cn h\u025A\u0279d "
                "\u026At. ";
    return text;
}

void BM_CorvaneRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    const std::string text = ipaText();
    fixture.manager->synthesizeIpa(text, 1); // loads the buckets, warms the caches

    double wall = 0, outside = 0, audioSeconds = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        const auto speech = fixture.manager->synthesizeIpa(text, 2);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(speech.size()) / CorvaneConstants::sampleRate;
        state.SetIterationTime(wall);
    }
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds, [&](const std::string &bundle) { return fixture.flopsOf(bundle); }, peak);
}
BENCHMARK(BM_CorvaneRealSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--sentences=", [](double value) { gSentences = value; });
}
