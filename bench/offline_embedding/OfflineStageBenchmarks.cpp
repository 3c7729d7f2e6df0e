// The offline diarizer's own work around its models: window filling and powerset decoding in
// segmentation, and FBank batching, mask preparation, resampling and PLDA batching in the embedding loop.
// The models answer at once, so the figures are the stages' overhead per window.

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

namespace {

using namespace sonvale;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Answers every prediction with a fixed array per output name, sized from the input batch.
class InstantModel : public platform::ml::Model {
public:
    using Answer = std::function<std::map<std::string, MLMultiArray>(const platform::ml::MLFeatureProvider &)>;
    // The answer may hold references to locals of the benchmark that builds the model, as the
    // scores and arrays below are held, so those locals must outlive every prediction.
    InstantModel(platform::ml::MLModelDescription description, Answer answer)
        : description_(std::move(description)), answer_(std::move(answer)) {}
    const platform::ml::MLModelDescription &modelDescription() const override { return description_; }
    // Runs the answer in the calling thread and wraps the map it returns. State and options are
    // ignored, so whatever the answer itself does, such as allocating or copying arrays, counts
    // into the measured time.
    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider &input,
                                                             platform::ml::MLState *,
                                                             const platform::ml::MLPredictionOptions &) const override {
        return std::make_unique<platform::ml::MLDictionaryFeatureProvider>(answer_(input));
    }

private:
    platform::ml::MLModelDescription description_;
    Answer answer_;
};

// An empty `shape` declares a feature with no fixed dimensions.
platform::ml::MLFeatureDescription arrayFeature(const std::string &name, std::vector<std::int64_t> shape) {
    platform::ml::MLFeatureDescription feature;
    feature.name = name;
    feature.multiArrayConstraint = platform::ml::MLMultiArrayConstraint{std::move(shape), {}, {}};
    return feature;
}

// A sine of amplitude 1 advancing 0.05 rad per sample, about 127 Hz at 16 kHz (0.05 × 16000 / 2π).
// It is the same on every run.
std::vector<float> speech(std::int64_t samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return audio;
}

void quietLogs() {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
}

// 100 s of audio: 50 windows of 589 frames × 7 classes with the community preset.
void BM_SegmentationOfHundredSeconds(benchmark::State &state) {
    quietLogs();
    // 37 and 11 share no factor, so the seven scores of a frame all differ and each frame has one
    // clear winner. Frame 0 gets -5, -1, 3, -4, 0, 4, -3 and class 5 wins; in frame 1 class 1 wins
    // with 5. The decoded class therefore changes along the window.
    std::vector<float> scores(589 * 7);
    for (std::size_t i = 0; i < scores.size(); ++i)
        scores[i] = static_cast<float>((i * 37) % 11) - 5.0F;
    InstantModel model({}, [&](const platform::ml::MLFeatureProvider &input) {
        // The batch size is the first dimension of the input, so the answer fits a full batch as
        // well as a shorter last one. Window b starts at float b × 4123.
        const auto windows = input.multiArray("audio")->shape()[0];
        MLMultiArray segments({windows, 589, 7}, MLMultiArrayDataType::float32);
        for (std::int64_t b = 0; b < windows; ++b)
            std::copy(scores.begin(), scores.end(), segments.data<float>() + b * 589 * 7);
        return std::map<std::string, MLMultiArray>{{"segments", segments}};
    });
    const ArrayAudioSampleSource source(speech(100 * 16000));
    const OfflineSegmentationProcessor processor;
    const auto config = OfflineDiarizerConfig::defaultConfig();
    for (auto _ : state)
        benchmark::DoNotOptimize(processor.process(source, model, config));
    // Written by hand, not read from the result: it has to change together with the audio length
    // or the window step, and so does the 50 in the next counter.
    state.counters["windows"] = 50;
    // Rate and invert together give seconds per window: 10 iterations in 2 s are 500 windows, 250
    // per second, shown as 0.004 s.
    state.counters["perWindow"] = benchmark::Counter(50.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SegmentationOfHundredSeconds)->Unit(benchmark::kMillisecond);

// 50 windows with two active local speakers each: 100 embeddings in PLDA batches of 32.
void BM_EmbeddingLoopOfHundredSeconds(benchmark::State &state) {
    quietLogs();
    platform::ml::MLModelDescription fbankDescription;
    // 160,000 samples are one window of 10 s at 16 kHz.
    fbankDescription.inputDescriptionsByName["audio"] = arrayFeature("audio", {1, 1, 160000});
    fbankDescription.outputDescriptionsByName["fbank_features"] = arrayFeature("fbank_features", {});
    platform::ml::MLModelDescription embeddingDescription;
    embeddingDescription.inputDescriptionsByName["fbank_features"] = arrayFeature("fbank_features", {});
    embeddingDescription.inputDescriptionsByName["weights"] = arrayFeature("weights", {1, 589});
    embeddingDescription.outputDescriptionsByName["embedding"] = arrayFeature("embedding", {1, 256});
    // Both arrays are made once, outside the timed loop. The models capture them by reference, so
    // they are declared before the models and the extractor.
    const MLMultiArray features({1, 1, 80, 998}, MLMultiArrayDataType::float32);
    const MLMultiArray embedding({1, 256}, MLMultiArrayDataType::float32);
    auto fbank = std::make_shared<InstantModel>(fbankDescription, [&](const platform::ml::MLFeatureProvider &) {
        return std::map<std::string, MLMultiArray>{{"fbank_features", features}};
    });
    auto embedder = std::make_shared<InstantModel>(embeddingDescription, [&](const platform::ml::MLFeatureProvider &) {
        return std::map<std::string, MLMultiArray>{{"embedding", embedding}};
    });
    auto plda = std::make_shared<
        InstantModel>(platform::ml::MLModelDescription{}, [](const platform::ml::MLFeatureProvider &input) {
        // The row count follows the input because 100 embeddings do not divide evenly by 32: three
        // full batches leave 4 over.
        const auto rows = input.multiArray("embeddings")->shape()[0];
        return std::map<std::string, MLMultiArray>{{"rho", MLMultiArray({rows, 128}, MLMultiArrayDataType::float32)}};
    });
    const OfflineEmbeddingExtractor extractor(fbank, embedder,
                                              std::make_shared<PLDATransform>(plda, std::vector<double>(128, 1.0)),
                                              OfflineDiarizerConfig::defaultConfig());

    // The 50 must match the loop that appends weights and offsets below, and 589 and 3 the shape
    // of `window`. A frame lasts 10 / 589 s, about 17 ms.
    SegmentationOutput segmentation{{}, {}, 50, 589, 3, {}, 10.0 / 589};
    std::vector<std::vector<float>> window(589, std::vector<float>{0, 0, 0});
    // Speaker 0 holds frames 0 to 299 and speaker 1 the other 289, never both at once. Speaker 2
    // stays at zero, which leaves two active speakers per window.
    for (std::size_t f = 0; f < 589; ++f)
        window[f][f < 300 ? 0 : 1] = 1.0F;
    for (int k = 0; k < 50; ++k) {
        segmentation.speakerWeights.push_back(FrameMatrix::fromRows(window));
        // Windows of 10 s start every 2 s, so neighbours share 8 s. The last four, from 92 s on,
        // reach past the end of the 100 s of audio; the final one covers 98 to 108 s.
        segmentation.chunkOffsets.push_back(2.0 * k);
    }
    const auto audio = speech(100 * 16000);
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractEmbeddings(audio, segmentation));
    // Seconds per window again, so one unit covers the embeddings of both active speakers.
    state.counters["perWindow"] = benchmark::Counter(50.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmbeddingLoopOfHundredSeconds)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
