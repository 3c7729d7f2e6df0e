/*
 * Loads the offline model from a local path or through the model hub and runs it on one window of
 * mel frames at a time. Both loaders time their work and end in the constructor, which allocates
 * the two input arrays. runOffline then refills those arrays on each call, runs the prediction and
 * returns the speaker scores as a plain vector. Because the arrays are reused, everything the
 * model reads from them has to be rewritten for each window, and calls on the same model set must
 * not overlap.
 */
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerModels.hpp"

#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>

namespace sonvale {

namespace {

using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// Built on first use, and the language makes that initialization thread-safe.
const AppLogger &offlineSortformerModelsLogger() {
    static const AppLogger logger("OfflineSortformerModels");
    return logger;
}

} // namespace

// Members are initialized in the order the class declares them, so memoryOptimizer_ has to stay
// declared ahead of the two arrays it allocates.
OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config, ModelPointer main,
                                                 double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration), config_(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      melArray_(memoryOptimizer_->createAlignedArray({1, config.melFeatures, config.windowMelFrames},
                                                     MLMultiArrayDataType::float32)),
      melLengthArray_(memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32)) {}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig &config,
                                                      const std::filesystem::path &modelPath,
                                                      platform::ml::MLComputeUnits computeUnits) {
    // Started before any compilation, so the stored duration covers compiling as well as loading.
    const auto start = Clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<const platform::ml::Model> model;
    // The comparison is exact and case-sensitive; a path with any other extension takes the
    // compile branch.
    if (modelPath.extension() == ".mlmodelc") {
        model = platform::ml::MLModel::load(modelPath, configuration);
    } else {
        // The load reads from this object's folder, so the object has to live until that call
        // returns.
        const platform::ml::CompiledModelCopy compiled(modelPath);
        model = platform::ml::MLModel::load(compiled.folder(), configuration);
    }
    const double elapsed = secondsSince(start);
    offlineSortformerModelsLogger().info("Loaded offline Sortformer model in " + platform::formatFixed(elapsed, 2) + "s " +
                        "(computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig &config, const std::optional<std::filesystem::path> &cacheDirectory,
    platform::ml::MLComputeUnits computeUnits, const DownloadProgressHandler &progressHandler) {
    // The clock starts before the hub call, so the duration stored here includes any download.
    const auto start = Clock::now();
    // value_or evaluates its argument first, so the default directory is looked up even when the
    // caller gives one.
    const auto directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineSortformerModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    const auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, directory, computeUnits, bundle,
                                             DownloadConfig::defaultConfig(), progressHandler);
    const auto found = loaded.find(bundle);
    // A null entry under the bundle's name counts as missing, which keeps a null model out of the
    // constructor.
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double elapsed = secondsSince(start);
    offlineSortformerModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + platform::formatFixed(elapsed, 2) +
                        "s");
    return OfflineSortformerModels(config, found->second, elapsed);
}

// Const only in its signature: it writes through the array members, whose storage copies of this
// object share. The result is not checked against the frame count here; diarize does that before
// indexing it.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor, int validMelFrames) const {
    constexpr std::int64_t bins = OfflineSortformerConfig::melFeatures;
    constexpr std::int64_t window = OfflineSortformerConfig::windowMelFrames;
    // A negative count becomes 0, which sends a fully cleared window, and 5,000 becomes 3,072, so
    // the loops below stay within the array.
    const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0, window);
    // Checked before anything is written, so a short input leaves the arrays as they were. Surplus
    // values are allowed and ignored.
    if (static_cast<std::int64_t>(melTimeMajor.size()) < n * bins)
        throw SortformerError::preprocessorFailed("mel input holds " + std::to_string(melTimeMajor.size()) +
                                                  " values, " + std::to_string(n * bins) + " needed");

    // Bin-major input from frame-major data; frames past the valid ones are cleared so that nothing of
    // an earlier window reaches the model.
    float *mel = melArray_.data<float>();
    // Strides are read from the array because an aligned allocation need not pack its rows
    // tightly. With strides of 3,072 and 1, bin 2 of frame 5 is written at 2 * 3,072 + 5 = 6,149
    // and read from 5 * 128 + 2 = 642.
    const std::int64_t binStride = melArray_.strides()[1];
    const std::int64_t frameStride = melArray_.strides()[2];
    for (std::int64_t f = 0; f < bins; ++f) {
        float *row = mel + f * binStride;
        for (std::int64_t t = 0; t < n; ++t)
            row[t * frameStride] = melTimeMajor[static_cast<std::size_t>(t * bins + f)];
        for (std::int64_t t = n; t < window; ++t)
            row[t * frameStride] = 0.0f;
    }
    // Carries the count of valid frames, not the window size, so the model is told where the
    // cleared tail begins. It must be set on each call, or a short last window would keep the
    // length of the one before.
    melLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(n);

    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, platform::ml::MLMultiArray>{{"mel", melArray_}, {"mel_length", melLengthArray_}});
    const auto output = mainModel_->prediction(input);
    // A null prediction result and a result without this feature end in the same error.
    const auto preds = output ? output->multiArray("speaker_preds") : std::nullopt;
    if (!preds)
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    // Returns the values as a vector, so the caller does not depend on the prediction output,
    // which is released here.
    return preds->toFloats();
}

} // namespace sonvale
