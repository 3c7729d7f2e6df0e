// 8-letter words through each grapheme-to-phoneme model of the real size (random weights), loaded
// from a temporary synthesis cache. Reported: the word's wall time (median of the rounds) as a share of
// its speaking time (0.4 s at 150 words per minute) beside the goal of at most 5 %; and of the last
// round, the share of the wall time during which no prediction ran (the models' own work: inputs, masks,
// greedy choice, output; goal at most 10 %), the decoder steps taken, and the predictions' rate of dense
// floating-point operations against the sgemm peak of OpenBLAS measured in the same run (work that the
// runtime reuses from the decoder's previous step counts as done). Every round transcribes another word,
// as a text does: the runtime takes over the work of rows it has seen in the call before, and the same
// word again would find its encoder's work already done.
//
//     bench_g2p

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "g2p-standins/G2PRealSizeModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/AlternatingRounds.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using bench::ClockedModel;
using bench::PredictionClock;

constexpr double kWordSpeakingSeconds = 60.0 / 150.0;

// Adds up the dense work of the predictions it passes on, from the length of their token input.
class FlopCountingModel : public platform::ml::Model {
public:
    using Flops = std::function<double(std::int64_t length, std::int64_t encoderLength)>;

    FlopCountingModel(std::shared_ptr<const platform::ml::Model> model, std::string lengthInput, Flops flops)
        : model_(std::move(model)), lengthInput_(std::move(lengthInput)), flops_(std::move(flops)) {}

    const platform::ml::MLModelDescription &modelDescription() const override { return model_->modelDescription(); }
    const platform::ml::MLModelConfiguration &configuration() const override { return model_->configuration(); }
    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        const std::int64_t length = input.multiArray(lengthInput_)->shape()[1];
        std::int64_t encoderLength = 0;
        if (const auto hidden = input.multiArray("encoder_hidden_states"))
            encoderLength = hidden->shape()[1];
        {
            std::lock_guard lock(mutex_);
            flops += flops_(length, encoderLength);
            ++calls;
        }
        return model_->predict(input, state, options);
    }

    mutable double flops = 0;
    mutable int calls = 0;

private:
    std::shared_ptr<const platform::ml::Model> model_;
    std::string lengthInput_;
    Flops flops_;
    mutable std::mutex mutex_;
};

struct Models {
    std::shared_ptr<FlopCountingModel> encoder, decoder;
};

// A loader that clocks and counts the two models of one size.
g2p::ModelLoader countingLoader(const g2pstandins::TransformerSize &size, PredictionClock &clock, Models &models) {
    return [&, size](const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &configuration) {
        auto clocked = std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder, configuration), clock);
        const bool isEncoder = folder.filename().string().find("Encoder") != std::string::npos;
        if (isEncoder) {
            models.encoder =
                std::make_shared<FlopCountingModel>(clocked, "input_ids", [size](std::int64_t n, std::int64_t) {
                    return g2pstandins::encoderFlops(size, n);
                });
            return std::shared_ptr<const platform::ml::Model>(models.encoder);
        }
        models.decoder =
            std::make_shared<FlopCountingModel>(clocked, "decoder_input_ids", [size](std::int64_t m, std::int64_t n) {
                return g2pstandins::decoderFlops(size, m, n);
            });
        return std::shared_ptr<const platform::ml::Model>(models.decoder);
    };
}

class CacheHome {
public:
    CacheHome(std::int64_t englishPhonemes, std::int64_t multilingualBytes) {
        char pattern[] = "/tmp/g2p-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        ::setenv("HOME", home_.c_str(), 1);
        g2pstandins::writeRealSizeModels(home_ / ".cache" / "sonvale" / "Models" / "kokoro", englishPhonemes,
                                         multilingualBytes);
    }
    ~CacheHome() { std::filesystem::remove_all(home_); }

private:
    std::filesystem::path home_;
};

constexpr double kGoalShareOfSpeakingTime = 0.05;

// Words of 8 letters; the decoders of the stand-ins generate the same number of tokens for each.
constexpr const char *kEnglishWords[] = {"keyboard", "sunlight", "painting", "elephant",
                                         "mountain", "daughter", "hospital", "calendar"};
constexpr const char *kFrenchWords[] = {"pourquoi", "toujours", "beaucoup", "question",
                                        "semaines", "regarder", "derniers", "probleme"};

template <typename Phonemize>
void measure(benchmark::State &state, PredictionClock &clock, Models &models, Phonemize phonemize) {
    double wall = 0, busy = 0, flops = 0;
    std::vector<double> walls;
    int steps = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        models.encoder->flops = models.decoder->flops = 0;
        models.decoder->calls = 0;
        clock.reset();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(phonemize(round++));
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = clock.busySeconds();
        flops = models.encoder->flops + models.decoder->flops;
        steps = models.decoder->calls;
        walls.push_back(wall);
        state.SetIterationTime(wall);
    }
    const double peak = bench::sgemmPeakFlops();
    const bench::Spread word = bench::Spread::of(walls);
    state.counters["word_s_median"] = word.median;
    state.counters["share_of_speaking_time_min"] = word.minimum / kWordSpeakingSeconds;
    state.counters["share_of_speaking_time_median"] = word.median / kWordSpeakingSeconds;
    state.counters["share_of_speaking_time_goal"] = kGoalShareOfSpeakingTime;
    state.counters["outside_share"] = (wall - busy) / wall;
    state.counters["decoder_steps"] = steps;
    state.counters["prediction_gflops"] = flops / busy / 1e9;
    state.counters["sgemm_peak_gflops"] = peak / 1e9;
    state.counters["share_of_sgemm_peak"] = flops / busy / peak;
}

void BM_EnglishG2PRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    CacheHome home(state.range(0), 1);
    PredictionClock clock;
    Models models;
    G2PModel::shared().resetForTesting(countingLoader(g2pstandins::englishRealSize(), clock, models));
    G2PModel::shared().loadIfNeeded();
    measure(state, clock, models, [](std::size_t round) {
        return G2PModel::shared().phonemize(kEnglishWords[round % std::size(kEnglishWords)]);
    });
    G2PModel::shared().resetForTesting();
}
// The argument is the number of tokens the decoder generates before it ends the word: a typical
// transcription of an 8-letter word, then the longest decode the step limit allows.
BENCHMARK(BM_EnglishG2PRealSize)->Arg(8)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MultilingualG2PRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    CacheHome home(1, state.range(0));
    PredictionClock clock;
    Models models;
    MultilingualG2PModel::shared().resetForTesting(countingLoader(g2pstandins::multilingualRealSize(), clock, models));
    MultilingualG2PModel::shared().ensureModelsAvailable();
    measure(state, clock, models, [](std::size_t round) {
        return MultilingualG2PModel::shared().phonemize(kFrenchWords[round % std::size(kFrenchWords)],
                                                        MultilingualG2PLanguage::french);
    });
    MultilingualG2PModel::shared().resetForTesting();
}
BENCHMARK(BM_MultilingualG2PRealSize)
    ->Arg(10)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
