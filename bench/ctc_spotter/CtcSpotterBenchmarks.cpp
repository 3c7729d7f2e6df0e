// The keyword spotter with the 110M CTC pair at its real size (a DFT front end and 17 FastConformer
// layers of 512 with 1024 classes and blank, random weights) over 10 minutes of noise in overlapping
// 15 s windows, searching 100 terms of six tokens each, in one run. Reported: real-time factor on all
// cores, the time spent outside predictions (log-softmax, the join of the windows and the search for
// every term) as a share of the audio, and the models' FLOP rate against the sgemm peak measured in
// the same run.
//
//     bench_ctc_spotter [--seconds=N]    (default 600)

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcKeywordSpotter.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using bench::ClockedModel;
using bench::PredictionClock;
using Clock = std::chrono::steady_clock;

constexpr int kTerms = 100;
constexpr int kTokensPerTerm = 6;
double gSeconds = 600.0;

CustomVocabularyContext benchVocabulary() {
    std::mt19937 random(38);
    std::uniform_int_distribution<int> token(0, asr::kCtcBlankId - 1);
    std::vector<CustomVocabularyTerm> terms;
    for (int t = 0; t < kTerms; ++t) {
        std::vector<int> ids(kTokensPerTerm);
        for (int &id : ids)
            id = token(random);
        terms.emplace_back("term" + std::to_string(t), 10.0F, std::nullopt, std::nullopt, ids);
    }
    return {terms, 0.5F, -12.0F, 0.52F, 0.54F, 3};
}

// Windows of the spotter's layout over `samples`: one per 208000 new samples.
int windowCount(std::size_t samples) {
    int windows = 1;
    for (std::size_t start = 0; start + CtcKeywordSpotter::maxModelSamples < samples;
         start += CtcKeywordSpotter::maxModelSamples - CtcKeywordSpotter::chunkOverlapSamples)
        ++windows;
    return windows;
}

void BM_CtcSpotterRealSize110m(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/ctc-spotter-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto flops = asr::writeRealSizeCtcSpotterModels(folder / CtcModels::melSpectrogramFile,
                                                          folder / CtcModels::encoderFile, asr::kCtc110mEncoder);
    PredictionClock clock;
    auto mel =
        std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder / CtcModels::melSpectrogramFile), clock);
    auto encoder = std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder / CtcModels::encoderFile), clock);
    const CtcKeywordSpotter spotter(
        CtcModels(mel, encoder, CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m), asr::kCtcBlankId);
    const CustomVocabularyContext vocabulary = benchVocabulary();

    std::vector<float> samples(static_cast<std::size_t>(gSeconds * CtcKeywordSpotter::sampleRate));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 0.05F);
    for (float &sample : samples)
        sample = noise(random);

    double wall = 0, outside = 0;
    std::size_t detections = 0, frames = 0;
    for (auto _ : state) {
        clock.reset();
        const auto start = Clock::now();
        const auto result = spotter.spotKeywordsWithLogProbs(samples, vocabulary, -15.0F);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - clock.busySeconds();
        detections += result.detections.size();
        frames = static_cast<std::size_t>(result.totalFrames);
        state.SetIterationTime(wall);
    }
    const int windows = windowCount(samples.size());
    const double rate = (flops.melSpectrogram + flops.encoder) * windows / clock.busySeconds();
    state.counters["audio_s"] = gSeconds;
    state.counters["windows"] = windows;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["real_time_factor"] = wall / gSeconds;
    state.counters["outside_share_of_audio"] = outside / gSeconds;
    state.counters["model_gflops"] = rate / 1e9;
    state.counters["model_share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["detections"] = static_cast<double>(detections);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CtcSpotterRealSize110m)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--seconds=", [](double value) { gSeconds = value; });
}
