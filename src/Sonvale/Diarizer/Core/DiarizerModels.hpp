#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace sonvale::platform::ml {
class Model;
} // namespace sonvale::platform::ml

namespace sonvale {

// A name only: the chunked diarizer's namespace of old, kept for callers that spell it.
enum class CoreMLDiarizer {};

// The chunked diarizer's two loaded models. Copies share the model objects.
class DiarizerModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using LoadedModels = std::map<std::string, ModelPointer>;

    DiarizerModels(ModelPointer segmentationModel, ModelPointer embeddingModel, double compilationDuration);

    const ModelPointer &segmentationModel() const noexcept { return segmentationModel_; }
    const ModelPointer &embeddingModel() const noexcept { return embeddingModel_; }
    // Seconds from the start of the operation that made the value until both models were loaded.
    double compilationDuration() const noexcept { return compilationDuration_; }

    // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    static const std::set<std::string> &requiredModelNames();

    // Fetches the files missing from the repository's folder and loads both models. The folder handed
    // over only names the models root (its parent): the repository is always kept in the root's folder
    // of the repository's own name. Absent folder: defaultModelsDirectory(); absent configuration:
    // defaultConfiguration().
    static DiarizerModels download(const std::optional<std::filesystem::path> &to = std::nullopt,
                                   const std::optional<platform::ml::MLModelConfiguration> &configuration = std::nullopt,
                                   const DownloadProgressHandler &progressHandler = {});
    static DiarizerModels load(const std::optional<std::filesystem::path> &from = std::nullopt,
                               const std::optional<platform::ml::MLModelConfiguration> &configuration = std::nullopt,
                               const DownloadProgressHandler &progressHandler = {});
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path> &to = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration> &configuration = std::nullopt,
        const DownloadProgressHandler &progressHandler = {});

    // Loads two compiled model folders the caller already has.
    static DiarizerModels load(const std::filesystem::path &localSegmentationModel,
                               const std::filesystem::path &localEmbeddingModel,
                               const std::optional<platform::ml::MLModelConfiguration> &configuration = std::nullopt);

    // The diarizer repository's folder in the model store.
    static std::filesystem::path defaultModelsDirectory();
    // CPU and Neural Engine when the environment holds "CI" (any value, empty included), else all
    // compute units; low-precision GPU accumulation allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    // The value made of a loaded-model map; modelDownloadFailed when either required model is missing.
    static DiarizerModels fromLoadedModels(const LoadedModels &models, std::chrono::steady_clock::time_point start);

private:
    ModelPointer segmentationModel_;
    ModelPointer embeddingModel_;
    double compilationDuration_;
};

} // namespace sonvale
