/*
 * Turns a span of audio into a speaker embedding by running two models in sequence: samples become
 * filterbank features, and features plus frame weights become one vector. The constructor reads
 * both model descriptions and fixes the input shapes, the sample and frame counts and the batch
 * limit, which the const methods afterwards only read. A span is converted to sample indices,
 * repeated to fill the window and copied into an input array. The resulting features are
 * re-centred on their signal frames before they go, with the weights, into the second model.
 */
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSampleIndex.hpp"
#include "Sonvale/Diarizer/Offline/OfflineWindowSamples.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Diarizer/Offline/SilenceAwareFbank.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AudioSampleSource.hpp"
#include "Sonvale/Shared/VDSPOperations.hpp"
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale {

using platform::ml::MLFeatureType;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayDataType;
using MLMultiArray = platform::ml::MLMultiArray;

namespace {

constexpr const char *kFbankInputName = "audio";
constexpr const char *kFbankOutputName = "fbank_features";
// Same text as the output name above, but looked up among the embedding model's inputs instead of
// the FBANK model's outputs.
constexpr const char *kFbankFeatureName = "fbank_features";
constexpr const char *kWeightInputName = "weights";
constexpr const char *kEmbeddingOutputName = "embedding";
// Used only when the `weights` constraint leaves both its last and its second-to-last dimension
// open.
constexpr std::int64_t kDefaultWeightFrames = 589;
constexpr std::int64_t kMaxModelBatch = 32;

// The returned pointer refers into the map, so it is valid only while the model description is
// alive.
const platform::ml::MLFeatureDescription *
findFeature(const std::map<std::string, platform::ml::MLFeatureDescription> &features, const char *name) {
    const auto found = features.find(name);
    return found == features.end() ? nullptr : &found->second;
}

// The fallback entry for position i: the same position, else the fallback's last entry, else 1.
std::int64_t fallbackEntry(const OfflineEmbeddingExtractor::Shape &fallback, std::size_t i) {
    // For the fallback {1, 589}, position 0 gives 1 and position 3, past its end, gives 589.
    if (i < fallback.size())
        return fallback[i];
    return fallback.empty() ? 1 : fallback.back();
}

// A flat shape of the given rank: all ones and `last` at the end.
OfflineEmbeddingExtractor::Shape onesEndingWith(std::int64_t rank, std::int64_t last) {
    // The rank must be at least 1, since back() needs an element; the constructor passes no less
    // than 2. Rank 3 with `last` 8000 gives {1, 1, 8000}.
    OfflineEmbeddingExtractor::Shape shape(static_cast<std::size_t>(rank), 1);
    shape.back() = last;
    return shape;
}

std::string joinedDimensions(const OfflineEmbeddingExtractor::Shape &shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

} // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::Model> fbankModel,
                                                     std::shared_ptr<const platform::ml::Model> embeddingModel,
                                                     std::shared_ptr<const PLDATransform> pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)), embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)), config_(std::move(config)), logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Comes before the model checks because the sample count below is both capped by this length
    // and falls back to it.
    windowSamples_ = checkedWindowSamples(config_);
    if (!fbankModel_ || !embeddingModel_)
        refuseModel("Offline embedding needs both the FBANK and the embedding model");
    const auto &fbankDescription = fbankModel_->modelDescription();
    const auto &embeddingDescription = embeddingModel_->modelDescription();

    const auto *audio = findFeature(fbankDescription.inputDescriptionsByName, kFbankInputName);
    if (!audio || !audio->multiArrayConstraint)
        refuseModel("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    // The model's own sample count applies only up to the window length. With a window of 10
    // samples, a declared input of 8 gives 8, one of 20 gives 10, and an open one gives 10.
    audioSampleCount_ = std::max<std::int64_t>(
        1, std::min(resolveElementCount(audio->multiArrayConstraint, windowSamples_), windowSamples_));
    // The fallback takes the rank the model hints at, but at least 3, so that it lines up position
    // by position with the declared shape. It fills just the dimensions the constraint leaves
    // open.
    fbankInputShape_ = sanitizedShape(
        audio->multiArrayConstraint,
        onesEndingWith(std::max<std::int64_t>(dimensionHint(audio->multiArrayConstraint), 3), audioSampleCount_));

    const auto *fbankOutput = findFeature(fbankDescription.outputDescriptionsByName, kFbankOutputName);
    if (!fbankOutput || fbankOutput->type != MLFeatureType::multiArray)
        refuseModel("FBANK model missing `fbank_features` multiarray output");
    const auto *features = findFeature(embeddingDescription.inputDescriptionsByName, kFbankFeatureName);
    if (!features || features->type != MLFeatureType::multiArray)
        refuseModel("Embedding model missing `fbank_features` multiarray input");
    const auto *weights = findFeature(embeddingDescription.inputDescriptionsByName, kWeightInputName);
    if (!weights || !weights->multiArrayConstraint)
        refuseModel("Embedding model missing `weights` multiarray input");
    // Unlike the audio count this one has no upper cap: the model alone decides how many weights
    // it takes.
    weightFrameCount_ =
        std::max<std::int64_t>(1, resolveElementCount(weights->multiArrayConstraint, kDefaultWeightFrames));
    weightInputShape_ = sanitizedShape(
        weights->multiArrayConstraint,
        onesEndingWith(std::max<std::int64_t>(dimensionHint(weights->multiArrayConstraint), 2), weightFrameCount_));
    // Keeps the limit within 1 to 32 whatever the configuration asks for: 0 becomes 1 and 100
    // becomes 32.
    modelBatchLimit_ = std::min<std::int64_t>(std::max<std::int64_t>(config_.embedding.batchSize, 1), kMaxModelBatch);
    if (!findFeature(embeddingDescription.outputDescriptionsByName, kEmbeddingOutputName))
        refuseModel("Embedding model missing `embedding` multiarray output");

    logger_.debug(std::string("Offline embedding configured with FBANK input ") + kFbankInputName + "[" +
                  joinedDimensions(fbankInputShape_) + "] \u2192 " + kFbankOutputName + "; embedding consumes " +
                  kFbankFeatureName + " + " + kWeightInputName + "[" + joinedDimensions(weightInputShape_) +
                  "] (frames=" + std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                  ", output=" + kEmbeddingOutputName);
}

// Logs before throwing, so the reason is recorded even if a caller swallows the exception. The
// constructor can call this because `logger_` is set up in its member initialiser list, and since
// it does not return, the code after each check may dereference the pointer just tested.
void OfflineEmbeddingExtractor::refuseModel(const char *message) const {
    logger_.error(message);
    throw OfflineDiarizationError::modelNotLoaded(message);
}

// Reads the element count from the last dimension, treating 0 or a negative size as open. With {1,
// 589, 0} the last is open and the one before it gives 589; with {1, 0, 0} the fallback is
// returned.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const Constraint &constraint, std::int64_t fallback) {
    if (!constraint || constraint->shape.empty())
        return fallback;
    const auto &shape = constraint->shape;
    if (shape.back() >= 1)
        return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] > 0)
        return shape[shape.size() - 2];
    return fallback;
}

// Looks at the enumerated shapes, then the plain shape, then the size ranges, the same order as
// sanitizedShape, so the rank found here belongs to the shape chosen there. A result of 0 means no
// rank is known, and the constructor raises it to its own minimum.
std::int64_t OfflineEmbeddingExtractor::dimensionHint(const Constraint &constraint) {
    if (!constraint)
        return 0;
    const auto &enumerated = constraint->shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty())
        return static_cast<std::int64_t>(enumerated.front().size());
    if (!constraint->shape.empty())
        return static_cast<std::int64_t>(constraint->shape.size());
    return static_cast<std::int64_t>(constraint->shapeConstraint.sizeRangeForDimension.size());
}

// The result keeps the rank of `shape`, not that of the fallback. For example {0, 80, 0, 0} with
// the fallback {1, 589} becomes {1, 80, 589, 589}.
OfflineEmbeddingExtractor::Shape OfflineEmbeddingExtractor::sanitizedShape(const Shape &shape, const Shape &fallback) {
    if (shape.empty())
        return fallback;
    Shape sanitized(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i)
        sanitized[i] = shape[i] > 0 ? shape[i] : fallbackEntry(fallback, i);
    return sanitized;
}

OfflineEmbeddingExtractor::Shape OfflineEmbeddingExtractor::sanitizedShape(const Constraint &constraint,
                                                                           const Shape &fallback) {
    if (constraint) {
        const auto &enumerated = constraint->shapeConstraint.enumeratedShapes;
        // Where the model lists several allowed shapes, the first one is taken and the others are
        // ignored.
        if (!enumerated.empty() && !enumerated.front().empty())
            return sanitizedShape(enumerated.front(), fallback);
        if (!constraint->shape.empty())
            return sanitizedShape(constraint->shape, fallback);
        const auto &ranges = constraint->shapeConstraint.sizeRangeForDimension;
        // With ranges only, each dimension takes the first value of its range, or the fallback
        // entry where that is not positive. The outer maximum keeps a dimension from dropping
        // below 1 even if the fallback entry does.
        if (!ranges.empty()) {
            Shape shape(ranges.size());
            for (std::size_t i = 0; i < ranges.size(); ++i)
                shape[i] =
                    std::max<std::int64_t>(ranges[i].first > 0 ? ranges[i].first : fallbackEntry(fallback, i), 1);
            return shape;
        }
    }
    // Reached without a constraint, or with one that carries no shape information at all.
    Shape shape = fallback;
    for (auto &dimension : shape)
        dimension = std::max<std::int64_t>(dimension, 1);
    return shape;
}

// The array has the fixed model shape whatever the chunk length. A longer chunk is cut, and a
// shorter one leaves the remaining elements as createAlignedArray delivered them. `chunkPointer`
// must be readable for the number of samples copied.
MLMultiArray OfflineEmbeddingExtractor::prepareFbankInput(const float *chunkPointer, std::int64_t length) const {
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    // A negative length has to become 0 here, because the cast to an unsigned size below would
    // turn it into a huge one.
    const std::int64_t copied = std::max<std::int64_t>(0, std::min({array.count(), audioSampleCount_, length}));
    if (copied > 0)
        memoryOptimizer_->optimizedCopy(std::span<const float>(chunkPointer, static_cast<std::size_t>(copied)), array,
                                        0);
    return array;
}

// Surplus weights beyond the model's frame count are dropped; missing ones leave the rest of the
// array as it was created.
MLMultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float> &weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
    const std::int64_t copied = std::min({array.count(), weightFrameCount_, static_cast<std::int64_t>(weights.size())});
    if (copied > 0)
        memoryOptimizer_->optimizedCopy(std::span<const float>(weights.data(), static_cast<std::size_t>(copied)), array,
                                        0);
    return array;
}

std::vector<MLMultiArray> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MLMultiArray> &audioArrays) const {
    if (audioArrays.empty())
        return {};
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // The provider list has to be complete before addresses are taken from it below, since a
    // growing vector would move its elements and leave the pointers dangling.
    providers.reserve(audioArrays.size());
    for (const auto &array : audioArrays)
        providers.emplace_back(ZeroCopyFeatureProvider::Features{{kFbankInputName, MLFeatureValue(array)}});
    std::vector<const platform::ml::MLFeatureProvider *> inputs;
    inputs.reserve(providers.size());
    for (const auto &provider : providers)
        inputs.push_back(&provider);

    // Outputs are matched to inputs by index alone, so a differing count is refused: it would pair
    // features with the audio of another window.
    const auto results = fbankModel_->predictions(inputs);
    if (results.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) +
                                                        " inputs");
    std::vector<MLMultiArray> features;
    features.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A null result and a result without the named array both end in the error below, which
        // reports the batch index.
        auto array = results[i] ? results[i]->multiArray(kFbankOutputName) : std::nullopt;
        if (!array)
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") + kFbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        recenterOnSignal(*array, audioArrays[i]);
        features.push_back(std::move(*array));
    }
    return features;
}

// Runs a batch of one, so a single window gets the same checks and re-centring as a batched one.
MLMultiArray OfflineEmbeddingExtractor::runFbankModel(const MLMultiArray &audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty())
        throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return std::move(features.front());
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MLMultiArray &fbankFeatures,
                                                                const MLMultiArray &weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider input(ZeroCopyFeatureProvider::Features{
        {kFbankFeatureName, MLFeatureValue(fbankFeatures)}, {kWeightInputName, MLFeatureValue(weightsArray)}});
    const auto output = embeddingModel_->prediction(input);
    const auto embedding = output->multiArray(kEmbeddingOutputName);
    if (!embedding)
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") + kEmbeddingOutputName +
                                                        " output");
    // Hands back the raw model output as floats, with no normalisation or projection applied here.
    return embedding->toFloats();
}

void OfflineEmbeddingExtractor::recenterOnSignal(MLMultiArray &fbankFeatures, const MLMultiArray &audio) {
    if (fbankFeatures.dataType() != MLMultiArrayDataType::float32 ||
        audio.dataType() != MLMultiArrayDataType::float32 || fbankFeatures.rank() != 4 || fbankFeatures.count() == 0)
        return;
    // Dimension 2 is read as feature rows and dimension 3 as frames, while the first two stay at
    // index 0, so the array is expected to hold a single window.
    const std::int64_t rows = fbankFeatures.shape()[2];
    const std::int64_t frames = fbankFeatures.shape()[3];
    // Strides are used instead of sizes because rows may be padded in memory; they count floats,
    // not bytes.
    const std::int64_t rowStride = fbankFeatures.strides()[2];
    const std::int64_t frameStride = fbankFeatures.strides()[3];
    const std::vector<float> samples = audio.toFloats();
    const std::vector<bool> silent = SilenceAwareFbank::silentFrames(samples, frames);
    std::vector<std::int64_t> signalFrames;
    for (std::int64_t f = 0; f < frames; ++f)
        if (!silent[static_cast<std::size_t>(f)])
            signalFrames.push_back(f);
    // Without a signal frame the mean would divide by zero, and without a silent one there is no
    // bias from silence to remove, so the features stay as the model gave them.
    if (signalFrames.empty() || static_cast<std::int64_t>(signalFrames.size()) == frames)
        return;
    float *data = fbankFeatures.data<float>();
    for (std::int64_t r = 0; r < rows; ++r) {
        float *row = data + r * rowStride;
        float sum = 0.0F;
        for (std::int64_t f : signalFrames)
            sum += row[f * frameStride];
        const float mean = sum / static_cast<float>(signalFrames.size());
        // The mean comes from signal frames but is subtracted from silent ones too. A row {2, 4,
        // 0, 0} whose first two frames hold signal has the mean 3 and becomes {-1, 1, -3, -3}.
        for (std::int64_t f = 0; f < frames; ++f)
            row[f * frameStride] -= mean;
    }
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource &audioSource, double startSeconds,
                                                        double endSeconds) const {
    const auto rate = static_cast<double>(config_.segmentation.sampleRate);
    const std::int64_t first = std::max<std::int64_t>(0, roundedSampleIndex(startSeconds, rate));
    const std::int64_t last = std::min(audioSource.sampleCount(), roundedSampleIndex(endSeconds, rate));
    const bool finite = std::isfinite(startSeconds) && std::isfinite(endSeconds);
    // A non-finite bound or a reversed span counts as empty and is reported by the exception
    // below.
    const std::int64_t count = finite && last > first ? std::min(last - first, windowSamples_) : 0;
    if (count < 1)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" +
                                                        platform::formatNumber(startSeconds) + "s, " +
                                                        platform::formatNumber(endSeconds) + "s)");
    std::vector<float> span(static_cast<std::size_t>(count), 0.0F);
    audioSource.copySamples(span.data(), first, count);
    // Repeating the speech, instead of padding with zeros, gives the all-ones weights below real
    // signal in every part of the window.
    const std::vector<float> window = tiledWindow(span, windowSamples_);
    const auto features = runFbankModel(prepareFbankInput(window.data(), windowSamples_));
    const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 1.0F));
    return runEmbeddingModel(features, weights);
}

std::vector<float> OfflineEmbeddingExtractor::tiledWindow(const std::vector<float> &values, std::int64_t length) {
    std::vector<float> tiled(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), 0.0F);
    // An empty input must leave here, because the loop below advances by its size and would not
    // end.
    if (values.empty())
        return tiled;
    // The last copy is shortened to fit. Three values {1, 2, 3} and length 8 give 1, 2, 3, 1, 2,
    // 3, 1, 2, with two values copied at the final step.
    for (std::size_t i = 0; i < tiled.size(); i += values.size())
        std::copy_n(values.begin(), std::min(values.size(), tiled.size() - i),
                    tiled.begin() + static_cast<std::ptrdiff_t>(i));
    return tiled;
}

// Masks that are empty or differ in length count as unrelated and score 0, as does a mask of
// zeros, whose denominator would be 0.
float OfflineEmbeddingExtractor::maskCosineSimilarity(const std::vector<float> &first,
                                                      const std::vector<float> &second) {
    if (first.empty() || first.size() != second.size())
        return 0.0F;
    const auto [dot, firstSquares, secondSquares] = VDSPOperations::cosineTerms(first, second);
    // Taking the roots separately avoids the product of two sums of squares, which could overflow
    // or underflow a float.
    const float denominator = std::sqrt(firstSquares) * std::sqrt(secondSquares);
    return denominator > 0.0F ? dot / denominator : 0.0F;
}

} // namespace sonvale
