// Unified Parakeet recognition of ten minutes of tone words with models of the production sizes
// (random weights whose decisions follow the stand-ins): each streaming latency fed as 100 ms buffers,
// and the offline engine over the whole recording, in one run. Reported: the real-time factor, the time
// during which no model prediction ran (intake, mel features, windows and decoding bookkeeping) as a
// share of the audio's duration, and the models' FLOP rate as a fraction of the machine's sgemm peak.
//
//     bench_unified [--minutes=N]    (default 10)

#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/ToneBandNetworks.hpp"
#include "asr-standins/ToneWords.hpp"
#include "asr-standins/UnifiedStandInModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
namespace names = ModelNames::ParakeetUnified;
using Clock = std::chrono::steady_clock;

double gMinutes = 10.0;

// The initializer is positional, so a field moved in UnifiedConfig can change what these numbers
// mean and still compile. `chunk` and `right` count steps of 80 ms (1280 samples at 16 kHz), which
// gives the benchmark names: 13 + 13 steps make 2080 ms, 7 + 1 make 640 ms.
UnifiedConfig configOf(std::int64_t chunk, std::int64_t right) {
    return UnifiedConfig{70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10};
}

// The benchmark speech at the level the unified stand-ins hear.
std::vector<float> speech() {
    std::vector<float> audio = asr::renderPairedToneWordSpeech(gMinutes);
    // The factor takes 0.2 as the rendered amplitude: a sample of 0.2 comes out as
    // kNormalizedSpeechAmplitude, one of 0.1 as half of it.
    for (float &sample : audio)
        sample *= asr::kNormalizedSpeechAmplitude / 0.2F;
    return audio;
}

// What a `recognize` callback hands back: the seconds of recognition alone, with model loading
// left out, and the number of token timings.
struct Measured {
    double wall = 0;
    std::size_t tokens = 0;
};

// Writes the repository with the one encoder, loads an engine through clocked models, runs `recognize`
// and reports the figures.
void measure(benchmark::State &state, std::int64_t windowSamples, const std::string &encoderFile,
             const std::function<Measured(const UnifiedModels::ModelLoader &, const std::filesystem::path &,
                                          const std::vector<float> &)> &recognize) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/unified-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const double encoderFlops = asr::writeRealSizeUnifiedRepository(folder, windowSamples, encoderFile);
    // One clock serves all models the loader makes, so busySeconds() covers encoder, decoder and
    // joint together. Declared ahead of the models that are given it, it is also destroyed after
    // them.
    bench::PredictionClock clock;
    std::map<std::string, std::shared_ptr<bench::ClockedModel>> models;
    const UnifiedModels::ModelLoader loader = [&](const std::filesystem::path &bundle,
                                                  const platform::ml::MLModelConfiguration &configuration) {
        auto counted = std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
        // Keyed by file name, as the FLOP sum below looks them up. Each call of `recognize`
        // creates a new engine, whose models replace the entries of the one before.
        models[bundle.filename().string()] = counted;
        return counted;
    };
    const std::vector<float> audio = speech();
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    Measured measured;
    double busy = 0, flops = 0;
    for (auto _ : state) {
        // Clock and prediction counts start from zero in each pass, so both describe the same run.
        // On the first pass the map is still empty: the loader fills it from inside `recognize`.
        clock.reset();
        for (const auto &[name, model] : models)
            model->resetPredictions();
        measured = recognize(loader, folder, audio);
        busy = clock.busySeconds();
        // The work is the cost of one prediction times the number made, summed over the three
        // models. at() throws if the engine never loaded one of them, so a mismatched file name
        // cannot pass as zero work.
        flops = encoderFlops * static_cast<double>(models.at(encoderFile)->predictions()) +
                asr::realSizeUnifiedDecoderStepFlops() *
                    static_cast<double>(models.at(std::string(names::decoderFile))->predictions()) +
                asr::realSizeUnifiedJointStepFlops() *
                    static_cast<double>(models.at(std::string(names::jointDecisionFile))->predictions());
        // The benchmarks use manual time, so this value is reported instead of the length of the
        // loop body, and the engine's loading inside `recognize` stays out of it.
        state.SetIterationTime(measured.wall);
    }
    std::filesystem::remove_all(folder);
    // With no prediction time recorded, the rate is 0 instead of the result of a division by zero.
    const double rate = busy > 0 ? flops / busy : 0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = measured.wall / audioSeconds;
    state.counters["outside_predictions_s"] = measured.wall - busy;
    state.counters["outside_share_of_audio"] = (measured.wall - busy) / audioSeconds;
    state.counters["model_gflops"] = rate / 1e9;
    state.counters["share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["tokens"] = static_cast<double>(measured.tokens);
}

// Window length and encoder file name come from the same config the engine is created with, so the
// encoder written to disk fits the latency being run.
void runStreaming(benchmark::State &state, std::int64_t chunk, std::int64_t right) {
    const UnifiedConfig config = configOf(chunk, right);
    measure(state, config.windowSamples(),
            names::streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix()),
            [&](const UnifiedModels::ModelLoader &loader, const std::filesystem::path &folder,
                const std::vector<float> &audio) {
                auto engine =
                    StreamingUnifiedAsrManager::create(std::nullopt, config, UnifiedEncoderPrecision::int8, loader);
                engine->loadModels(folder);
                constexpr std::size_t kBuffer = 1600;
                // Started after loadModels, so the real-time factor holds recognition alone.
                const auto start = Clock::now();
                for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
                    // The last buffer is cut to what is left: 4000 samples would go in as 1600,
                    // 1600 and 800. Processing follows each append, as it would with live audio.
                    engine->appendSamples(std::span(audio).subspan(at, std::min(kBuffer, audio.size() - at)));
                    engine->processBufferedAudio();
                }
                // finish() belongs to the timed span, so work left for the end of the audio is
                // counted. The token timings are collected after the clock has been read.
                engine->finish();
                const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                return Measured{wall, engine->consumeTokenTimings().size()};
            });
}

void BM_Unified2080ms(benchmark::State &state) {
    runStreaming(state, 13, 13);
}
void BM_Unified1120ms(benchmark::State &state) {
    runStreaming(state, 7, 7);
}
void BM_Unified640ms(benchmark::State &state) {
    runStreaming(state, 7, 1);
}
void BM_Unified320ms(benchmark::State &state) {
    runStreaming(state, 2, 2);
}
void BM_UnifiedOffline(benchmark::State &state) {
    const UnifiedConfig config = configOf(13, 13);
    // The encoder's window is 15 s, or 15 × 16000 = 240000 samples, whatever the chunk and right
    // values in the config.
    measure(state, 15 * config.sampleRate, std::string(names::offlineEncoderInt8File),
            [&](const UnifiedModels::ModelLoader &loader, const std::filesystem::path &folder,
                const std::vector<float> &audio) {
                auto engine = UnifiedAsrManager::create(std::nullopt, config, UnifiedEncoderPrecision::int8, loader);
                engine->loadModels(folder);
                const auto start = Clock::now();
                const auto result = engine->transcribeWithTimings(audio);
                const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                return Measured{wall, result.tokenTimings.size()};
            });
}
BENCHMARK(BM_Unified2080ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Unified1120ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Unified640ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Unified320ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnifiedOffline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
