/*
 * Finds or downloads a compiled model bundle, loads it and runs it chunk by chunk.
 * loadFromHuggingFace() tests the bundle with isCompleteBundle() before and after the download,
 * and only then constructs the model, which reads its metadata at once. predict() then uses that
 * metadata to check and cut the output. The lock belongs to the model, not to the input, so an
 * LSEENDInput shared between two models is not protected by it.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"

#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLModel.hpp"

#include <string>
#include <system_error>

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;

const AppLogger &modelLogger() {
    static const AppLogger logger("LS-EEND Model");
    return logger;
}

// Called from the constructor's initializer list, so a model without usable metadata never becomes
// an LSEENDModel.
LSEENDMetadata metadataOf(const platform::ml::Model &model) {
    const auto &entries = model.modelDescription().creatorDefinedMetadata;
    const auto config = entries.find("config");
    if (config == entries.end())
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    return LSEENDMetadata::decode(config->second);
}

// Formats a shape or strides for error messages, such as "[1, 10, 4]"; no values give "[]".
std::string listed(const std::vector<std::int64_t> &values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    return text + "]";
}

} // namespace

// metadata_ is read through model_, so model_ must stay declared first in the class. The pointer
// is dereferenced here and must not be null.
LSEENDModel::LSEENDModel(std::shared_ptr<const platform::ml::Model> model)
    : model_(std::move(model)), metadata_(metadataOf(*model_)) {}

// The lambda runs in place so that the configuration can be filled in before delegating to the
// other constructor.
LSEENDModel::LSEENDModel(const fs::path &modelURL, platform::ml::MLComputeUnits computeUnits)
    : LSEENDModel([&] {
          platform::ml::MLModelConfiguration configuration;
          configuration.computeUnits = computeUnits;
          return std::shared_ptr<const platform::ml::Model>(platform::ml::MLModel::load(modelURL, configuration));
      }()) {}

std::vector<float> LSEENDModel::predict(LSEENDInput &input) const {
    // Held until the values are copied out, not just for the prediction: they may lie in the
    // input's own array, which the next prediction with that input overwrites.
    std::lock_guard lock(lock_);
    const auto output = model_->prediction(input, input.predictionOptions());
    const int chunkSize = metadata_.chunkSize;
    const int speakers = metadata_.maxSpeakers;
    // A negative count is treated as zero. The prediction has already run by now, so the recurrent
    // state advances even when the warm-up covers the whole chunk and nothing is returned. With
    // chunkSize 10, 3 warm-up frames and 4 speakers, 7 * 4 = 28 values come back.
    const int warmup = std::max(0, input.warmupFrames());
    const int frames = chunkSize - warmup;
    if (frames < 1 || speakers < 1)
        return {};

    // Prefers the array that the runtime returned and falls back to the bound one when there is no
    // output or it lacks "probs". `returned` must outlive the reference taken from it.
    std::optional<MLMultiArray> returned = output ? output->multiArray("probs") : std::nullopt;
    const MLMultiArray &probs = returned ? *returned : input.outputProbs();
    const auto &strides = probs.strides();
    // Rows are copied below as contiguous ranges, which is only right when neighbouring speakers
    // are adjacent in memory.
    if (strides.empty() || strides.back() != 1)
        throw LSEENDError::inferenceFailed(
            "Probs innermost stride must be 1. CoreML model produced strides: " + listed(strides) + ".");
    const auto &shape = probs.shape();
    // Larger frame and speaker axes are accepted, and the surplus is ignored. The three-axis test
    // also guards the use of strides[1] below.
    if (probs.dataType() != platform::ml::MLMultiArrayDataType::float32 || shape.size() != 3 || shape[1] < chunkSize ||
        shape[2] < speakers)
        throw LSEENDError::inferenceFailed("Probs output has shape " + listed(shape) + ", expected [1, " +
                                           std::to_string(chunkSize) + ", " + std::to_string(speakers) + "]");

    // Rows may be padded, so the step between frames comes from the strides, not the speaker
    // count: with a stride of 16, frame 3 starts at element 48 even if only 10 speakers are read.
    const std::int64_t frameStride = strides[1];
    const float *base = probs.data<float>();
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(speakers));
    for (int t = warmup; t < chunkSize; ++t) {
        const float *row = base + t * frameStride;
        result.insert(result.end(), row, row + speakers);
    }
    return result;
}

// Uses the error_code overloads, so a missing or unreadable bundle gives false instead of an
// exception, and the caller can go on to download it.
bool LSEENDModel::isCompleteBundle(const fs::path &bundle) {
    std::error_code error;
    if (!fs::is_regular_file(bundle / "coremldata.bin", error))
        return false;
    // A partial file whose finished file is missing is a transfer that was cut short; one left beside
    // its finished file is stale and harmless.
    for (fs::recursive_directory_iterator it(bundle, error), end; !error && it != end; it.increment(error)) {
        const fs::path &path = it->path();
        // Dropping the last extension names the finished file: "weight.bin.partial" waits for
        // "weight.bin". The path is copied first because replace_extension() edits in place.
        if (path.extension() == ".partial" && !fs::exists(fs::path(path).replace_extension(), error))
            return false;
    }
    // A walk that was cut short by an error proves nothing about the remaining files, so it counts
    // as incomplete.
    return !error;
}

fs::path LSEENDModel::bundleFolder(ModelNames::LSEEND::Variant variant, const fs::path &modelsRoot) {
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path folder = modelsRoot / repo.folderName();
    return repo.subPath() ? folder / *repo.subPath() : folder;
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path> &cacheDirectory,
                                                              platform::ml::MLComputeUnits computeUnits,
                                                              const DownloadProgressHandler &progressHandler) {
    // value_or() evaluates its argument, so the default directory is looked up even when a cache
    // directory is given.
    const fs::path models = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    fs::create_directories(models);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = models / repo.folderName();
    // The download is addressed by repoFolder plus relativePath, the load by modelURL. Both must
    // name the same folder, so the sub-path is added here just as bundleFolder() adds it.
    std::string relativePath = ModelNames::LSEEND::fileName(variant, stepSize);
    if (const auto &subPath = repo.subPath())
        relativePath = *subPath + "/" + relativePath;
    const fs::path modelURL = bundleFolder(variant, models) / ModelNames::LSEEND::fileName(variant, stepSize);

    if (!isCompleteBundle(modelURL)) {
        modelLogger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relativePath + "…");
        ModelHub::downloadSubdirectory(repo, relativePath, repoFolder, DownloadConfig::defaultConfig(),
                                       progressHandler);
    }
    // Tests the disk again, because a download that returns without an error may still have left
    // the bundle absent or partial at this path.
    if (!isCompleteBundle(modelURL))
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                                ". Expected HF path: " + relativePath);
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

} // namespace sonvale
