// The Canary recognizer with models of a one-billion-parameter class and random weights
// (tools/asr-standins): a 32-layer 1024-wide encoder, an 8-layer 1024-wide decoder over 128 positions and
// a 16,384-logit projection, whose decisions follow the tone words. Ten minutes of tone words go through
// transcribe (15-s windows every 12 s), with the fp16 and the int8 set. Every decoding step re-runs the
// decoder over the whole masked sequence. Reported: the real-time factor (time over audio time, the
// runtime using every core), the time spent outside model predictions as a share of the audio's
// duration, each model's share of the time and its FLOP rate against the sgemm peak measured in the run,
// and the words the transcript loses or adds against those said (0 and 0 where the windows join right).
//
//     bench_canary [--minutes=N]    (audio length, default 10)

#include "Sonvale/ASR/Canary/CanaryConfig.hpp"
#include "Sonvale/ASR/Canary/CanaryManager.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/CanaryStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/RecognitionRun.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double gMinutes = 10;

// The tone words' tokens of a transcript, in order; a word that is none of them counts as -1.
std::vector<int> toneTokensOf(const std::string &text) {
    std::vector<int> tokens;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        std::string letters;
        for (const char c : word)
            if (std::isalpha(static_cast<unsigned char>(c)))
                letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto &tones = asr::toneWords();
        const auto tone = std::find_if(tones.begin(), tones.end(), [&](const auto &w) { return w.word == letters; });
        tokens.push_back(tone == tones.end() ? -1 : tone->token);
    }
    return tokens;
}

enum Stage { preprocessor, encoder, decoder, projection, stages };
constexpr std::array<const char *, stages> kStageNames{"preprocessor", "encoder", "decoder", "projection"};

struct RealSizeSet {
    fs::path folder;
    bench::PredictionClock all;
    std::array<bench::PredictionClock, stages> clocks;
    std::array<std::shared_ptr<bench::ClockedModel>, stages> models;
    std::unique_ptr<CanaryManager> manager;

    explicit RealSizeSet(CanaryPrecision precision) {
        char pattern[] = "/tmp/canary-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        asr::writeCanaryRepository(folder, {.precisions = {precision}, .realSize = true});
        const auto loader = [this](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            const std::string name = bundle.stem().string();
            const Stage stage = name == "Preprocessor"        ? preprocessor
                                : name.starts_with("Encoder") ? encoder
                                : name.starts_with("Decoder") ? decoder
                                                              : projection;
            auto inner = std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration),
                                                               clocks[stage]);
            models[stage] = inner;
            return std::make_shared<bench::ClockedModel>(inner, all);
        };
        manager = std::make_unique<CanaryManager>(CanaryModels::load(folder, precision, loader),
                                                  std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                                            CanaryConfig::promptEnTranscribePnc.end()));
    }
    ~RealSizeSet() { fs::remove_all(folder); }

    void reset() {
        all.reset();
        for (std::size_t s = 0; s < stages; ++s) {
            clocks[s].reset();
            models[s]->resetPredictions();
        }
    }
};

void BM_CanaryLongAudio(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const auto precision = static_cast<CanaryPrecision>(state.range(0));
    state.SetLabel(std::string(rawValue(precision)));
    RealSizeSet set(precision);
    const std::vector<float> audio = asr::renderAperiodicToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(audio.size()) / CanaryConfig::sampleRate;
    // Warm-up: one window, then the clocks from zero.
    set.manager->transcribe(std::vector<float>(audio.begin(), audio.begin() + CanaryConfig::maxSamples));
    double wall = 0;
    std::string text;
    for (auto _ : state) {
        set.reset();
        const auto start = Clock::now();
        text = set.manager->transcribe(audio);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    const double peak = bench::sgemmPeakFlops();
    const auto flops = asr::canaryFlops(true);
    const std::array<double, stages> perPrediction{flops.preprocessor, flops.encoder, flops.decoder, flops.projection};
    state.counters["audio_s"] = audioSeconds;
    state.counters["real_time_factor"] = wall / audioSeconds;
    state.counters["outside_predictions_share_of_audio"] = (wall - set.all.busySeconds()) / audioSeconds;
    state.counters["windows"] = static_cast<double>(set.models[encoder]->predictions());
    state.counters["decoder_steps"] = static_cast<double>(set.models[decoder]->predictions());
    state.counters["text_chars"] = static_cast<double>(text.size());
    bench::reportWordsAgainstSaid(state, asr::aperiodicToneWordTokens(gMinutes), toneTokensOf(text));
    for (std::size_t s = 0; s < stages; ++s) {
        const double busy = set.clocks[s].busySeconds();
        const double rate = perPrediction[s] * static_cast<double>(set.models[s]->predictions()) / busy;
        state.counters[std::string(kStageNames[s]) + "_share_of_time"] = busy / wall;
        state.counters[std::string(kStageNames[s]) + "_share_of_sgemm_peak"] = rate / peak;
    }
}
BENCHMARK(BM_CanaryLongAudio)
    ->Arg(static_cast<int>(CanaryPrecision::fp16))
    ->Arg(static_cast<int>(CanaryPrecision::int8))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--minutes=", [](double value) { gMinutes = std::max(0.3, value); });
}
