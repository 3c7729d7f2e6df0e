#pragma once

// The Parakeet v3 set of the production sizes with random weights (tools/asr-standins), written once
// per benchmark run with its models clocked, and the tone-word audio the benchmarks feed it.

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace sonvale::bench::parakeet {

namespace asr = standins::asr;

// A word on the first of every three frames, cycling through the words, over `frames` frames.
inline std::vector<float> toneWordAudio(int frames, int offset = 0) {
    asr::WordScript script;
    const auto &words = asr::toneWords();
    for (int f = 0, k = offset; f + 3 <= frames; f += 3, ++k)
        script.push_back({words[static_cast<std::size_t>(k) % words.size()].word, 1}), script.push_back({"", 2});
    return asr::renderToneWords(script);
}

inline std::shared_ptr<const platform::ml::Model> clocked(const AsrModels::ModelPointer &model,
                                                          PredictionClock &clock) {
    return std::make_shared<ClockedModel>(model, clock);
}

// Counts the predictions of the model it wraps.
class CountingModel : public platform::ml::Model {
public:
    explicit CountingModel(std::shared_ptr<const platform::ml::Model> model) : model_(std::move(model)) {}
    const platform::ml::MLModelDescription &modelDescription() const override { return model_->modelDescription(); }
    const platform::ml::MLModelConfiguration &configuration() const override { return model_->configuration(); }
    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        ++predictions;
        return model_->predict(input, state, options);
    }
    mutable std::atomic<int> predictions{0};

private:
    std::shared_ptr<const platform::ml::Model> model_;
};

// The real-size set, written once for every case, with its models clocked.
struct RealSizeSet {
    std::filesystem::path folder;
    double encoderFlops = 0;
    PredictionClock all, encoderOnly;
    std::unique_ptr<AsrModels> models;

    RealSizeSet() {
        // Made first so that it outlives this set: the models empty it when they are destroyed at exit.
        platform::ml::FloatBufferCache::shared();
        char pattern[] = "/tmp/parakeet-pass-XXXXXX";
        folder = ::mkdtemp(pattern);
        encoderFlops = asr::writeRealSizeParakeetSet(folder, {});
        const AsrModels loaded = AsrModels::loadLocal(folder, AsrModelVersion::v3);
        models = std::make_unique<AsrModels>(clocked(clocked(loaded.encoder(), encoderOnly), all),
                                             clocked(loaded.preprocessor(), all), clocked(loaded.decoder(), all),
                                             clocked(loaded.joint(), all), nullptr, loaded.configuration(),
                                             loaded.vocabulary(), loaded.version());
    }
    ~RealSizeSet() { std::filesystem::remove_all(folder); }

    static RealSizeSet &shared() {
        static RealSizeSet set;
        return set;
    }

    // A warm-up pass, then the clocks from zero.
    void warm(AsrManager &manager) {
        TdtDecoderState state(2);
        std::vector<float> window = toneWordAudio(187);
        window.resize(asr::kParakeetWindowSamples, 0.0F);
        manager.executeMLInferenceWithTimings(window, state, {.isLastChunk = true});
        all.reset();
        encoderOnly.reset();
    }

    void report(benchmark::State &state, double wall, double audioSeconds, int encoderPasses, std::size_t tokens) {
        const double encoderRate = encoderFlops * encoderPasses / encoderOnly.busySeconds();
        state.counters["audio_s"] = audioSeconds;
        state.counters["real_time_factor"] = wall / audioSeconds;
        state.counters["outside_predictions_share_of_audio"] = (wall - all.busySeconds()) / audioSeconds;
        state.counters["encoder_share_of_time"] = encoderOnly.busySeconds() / wall;
        state.counters["tokens_per_frame"] = static_cast<double>(tokens) / (audioSeconds / 0.08);
        state.counters["encoder_gflops"] = encoderRate / 1e9;
        state.counters["encoder_share_of_sgemm_peak"] = encoderRate / bench::sgemmPeakFlops();
    }
};

} // namespace sonvale::bench::parakeet
