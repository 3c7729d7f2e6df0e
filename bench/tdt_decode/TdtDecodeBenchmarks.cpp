// Greedy TDT decoding of 187-frame windows (15 s of audio each) with a decoder (embedding of 8193
// tokens, two LSTM layers of 640) and a joint (1024 + 640 → 640 → 8193 tokens and 5 durations, top-K)
// of the production sizes, random weights whose decisions follow the tone-word stand-ins: a word on
// one frame in three. Reported: decode time as a share of the windows' audio, the share of that time
// spent outside model predictions (the decoder's own work), and the joint's FLOP rate against the
// sgemm peak measured in the same run.
//
//     bench_tdt_decode [--windows=N]    (default 20)

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using bench::ClockedModel;
using bench::PredictionClock;
using Clock = std::chrono::steady_clock;

constexpr int kWindowFrames = 187;
constexpr asr::TdtModelShape kShape = asr::kTdt06bShape;
int gWindows = 20;

// Multiply-adds of one joint step: the two input projections and the output layer.
constexpr double kJointFlops =
    2.0 * asr::kPredictionHidden *
    (kShape.encoderHidden + asr::kPredictionHidden + (kShape.blankId + 1 + asr::kDurationBins));

// Counts the predictions of the model it wraps.
class CountedModel : public platform::ml::Model {
public:
    explicit CountedModel(std::shared_ptr<const platform::ml::Model> model) : model_(std::move(model)) {}
    const platform::ml::MLModelDescription &modelDescription() const override { return model_->modelDescription(); }
    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        ++count_;
        return model_->predict(input, state, options);
    }
    std::size_t count() const { return count_; }

private:
    std::shared_ptr<const platform::ml::Model> model_;
    mutable std::atomic<std::size_t> count_{0};
};

// A word on the first of every three frames, cycling through the words.
asr::WordScript oneWordInThree(int frames) {
    asr::WordScript script;
    const auto &words = asr::toneWords();
    for (int f = 0, k = 0; f + 3 <= frames; f += 3, ++k)
        script.push_back({words[static_cast<std::size_t>(k) % words.size()].word, 1}), script.push_back({"", 2});
    return script;
}

void BM_TdtDecodeRealSizeModels(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/tdt-decode-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    asr::writeRealSizeTdtDecoderModel(folder / "Decoder.mlmodelc", kShape);
    asr::writeRealSizeTdtJointModel(folder / "JointDecision.mlmodelc", kShape);
    PredictionClock all, jointOnly;
    const auto decoder = std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder / "Decoder.mlmodelc"), all);
    const auto counted = std::make_shared<CountedModel>(
        std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder / "JointDecision.mlmodelc"), jointOnly));
    const ClockedModel joint(counted, all);
    const platform::ml::MLMultiArray frames =
        asr::toneWordEncoderFrames(oneWordInThree(kWindowFrames), kShape.encoderHidden, kWindowFrames);

    double wall = 0, outside = 0, jointSeconds = 0;
    std::size_t tokens = 0, jointCalls = 0;
    for (auto _ : state) {
        TdtDecoderV3 decoderV3(AppLogger("TDT"), ASRConfig({.encoderHiddenSize = kShape.encoderHidden}));
        TdtDecoderState decoderState(kShape.decoderLayers);
        TdtDecoderV3::Window window;
        window.initialTimeIndexOverride = 0;
        window.language = Language::english;
        all.reset();
        jointOnly.reset();
        const std::size_t callsBefore = counted->count();
        tokens = 0;
        const auto start = Clock::now();
        for (int w = 0; w < gWindows; ++w) {
            window.globalFrameOffset = w * kWindowFrames;
            tokens +=
                decoderV3.decodeWithTimings(frames, kWindowFrames, kWindowFrames, *decoder, joint, decoderState, window)
                    .ySequence.size();
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - all.busySeconds();
        jointSeconds = jointOnly.busySeconds();
        jointCalls = counted->count() - callsBefore;
        state.SetIterationTime(wall);
    }
    const double audioSeconds = gWindows * kWindowFrames * 0.08;
    const double jointRate = kJointFlops * static_cast<double>(jointCalls) / jointSeconds;
    state.counters["audio_s"] = audioSeconds;
    state.counters["decode_share_of_audio"] = wall / audioSeconds;
    state.counters["outside_predictions_share"] = outside / wall;
    state.counters["tokens_per_frame"] = static_cast<double>(tokens) / (gWindows * kWindowFrames);
    state.counters["joint_steps"] = static_cast<double>(jointCalls);
    state.counters["joint_gflops"] = jointRate / 1e9;
    state.counters["joint_share_of_sgemm_peak"] = jointRate / bench::sgemmPeakFlops();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TdtDecodeRealSizeModels)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--windows=", [](double value) { gWindows = static_cast<int>(value); });
}
