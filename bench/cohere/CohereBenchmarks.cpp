// The Cohere recognizer with models of the production sizes and random weights (tools/asr-standins): a
// 48-layer 1280-wide encoder and an 8-layer 1024-wide cache-external decoder (v2, Float16 caches) over
// 16,384 tokens, whose decisions follow the tone words. Ten minutes of tone words go through
// transcribeLong (35-s windows every 30 s). Reported: the real-time factor (time over audio time, the
// runtime using every core), the time spent outside model predictions as a share of the audio's
// duration, the encoder's and decoder's FLOP rates against the sgemm peak measured in the same run, and
// the words the transcript loses or adds against those said (0 and 0 where the windows join right).
//
//     bench_cohere [--minutes=N]    (audio length, default 10)

#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/CohereStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/RecognitionRun.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double gMinutes = 10;

struct RealSizeRepository {
    fs::path folder;
    bench::PredictionClock all, encoderOnly, decoderOnly;
    std::shared_ptr<bench::ClockedModel> encoder, decoder;
    CoherePipeline::LoadedModels models;

    RealSizeRepository() {
        char pattern[] = "/tmp/cohere-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        asr::writeCohereRepository(folder, asr::kCohereRealSize);
        models = CoherePipeline::loadModels(
            folder, folder, folder, CoherePipeline::DecoderVariant::v2, platform::ml::MLComputeUnits::cpuOnly,
            [this](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
                const auto loaded = platform::ml::MLModel::load(bundle, configuration);
                const bool isEncoder = bundle.filename() == "cohere_encoder.mlmodelc";
                auto inner = std::make_shared<bench::ClockedModel>(loaded, isEncoder ? encoderOnly : decoderOnly);
                auto outer = std::make_shared<bench::ClockedModel>(inner, all);
                (isEncoder ? encoder : decoder) = inner;
                return outer;
            });
    }
    ~RealSizeRepository() { fs::remove_all(folder); }
};

void BM_CohereLongAudio(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeRepository repository;
    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    const std::vector<float> audio = asr::renderAperiodicToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(audio.size()) / CohereAsrConfig::sampleRate;
    // Warm-up: one window, then the clocks from zero.
    pipeline.transcribe(std::vector<float>(audio.begin(), audio.begin() + CohereAsrConfig::maxSamples),
                        repository.models, CohereAsrConfig::Language::english, 96, 1.0F, 0);
    double wall = 0;
    std::vector<int> tokens;
    for (auto _ : state) {
        for (auto *clock : {&repository.all, &repository.encoderOnly, &repository.decoderOnly})
            clock->reset();
        repository.encoder->resetPredictions();
        repository.decoder->resetPredictions();
        const auto start = Clock::now();
        tokens = pipeline.transcribeLong(audio, repository.models, CohereAsrConfig::Language::english, 96, 1.0F, 0)
                     .tokenIds;
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    const double peak = bench::sgemmPeakFlops();
    const double encoderRate = asr::cohereEncoderFlops(asr::kCohereRealSize) *
                               static_cast<double>(repository.encoder->predictions()) /
                               repository.encoderOnly.busySeconds();
    const double decoderRate = asr::cohereDecoderFlops(asr::kCohereRealSize) *
                               static_cast<double>(repository.decoder->predictions()) /
                               repository.decoderOnly.busySeconds();
    bench::reportRealTime(state, wall, audioSeconds, repository.all.busySeconds());
    state.counters["windows"] = static_cast<double>(repository.encoder->predictions());
    state.counters["decoder_steps"] = static_cast<double>(repository.decoder->predictions());
    state.counters["tokens"] = static_cast<double>(tokens.size());
    bench::reportWordsAgainstSaid(state, asr::aperiodicToneWordTokens(gMinutes), tokens);
    state.counters["encoder_gflops"] = encoderRate / 1e9;
    state.counters["encoder_share_of_sgemm_peak"] = encoderRate / peak;
    state.counters["decoder_share_of_sgemm_peak"] = decoderRate / peak;
}
BENCHMARK(BM_CohereLongAudio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--minutes=", [](double value) { gMinutes = std::max(0.6, value); });
}
