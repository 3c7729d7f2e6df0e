#pragma once

#include "Sonvale/Diarizer/Sortformer/OfflineSortformerConfig.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}

// The loaded offline Sortformer model with its two input arrays, made once and refilled for every
// window. Copies share the model and the arrays, so one model set serves one run at a time.
class OfflineSortformerModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    // Throws the allocator's error when the input arrays cannot be made.
    OfflineSortformerModels(OfflineSortformerConfig config, ModelPointer main, double compilationDuration);

    // Loads a compiled model folder, or compiles a model package first.
    static OfflineSortformerModels load(const OfflineSortformerConfig &config, const std::filesystem::path &modelPath,
                                        platform::ml::MLComputeUnits computeUnits);
    // Fetches the offline bundle of the configured precision from the Sortformer repository into
    // `cacheDirectory` (default: the package's model store) and loads it, repairing the folder once.
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig &config,
                                                       const std::optional<std::filesystem::path> &cacheDirectory,
                                                       platform::ml::MLComputeUnits computeUnits,
                                                       const DownloadProgressHandler &progressHandler = {});

    const ModelPointer &mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    const OfflineSortformerConfig &config() const noexcept { return config_; }

    // One window: the first min(validMelFrames, windowMelFrames) frames of frame-major mel data (128
    // values per frame) in, the window's frame-major "speaker_preds" out. Throws SortformerError for a
    // short input or a missing output; the runtime's errors pass unchanged.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, int validMelFrames) const;

private:
    ModelPointer mainModel_;
    double compilationDuration_;
    OfflineSortformerConfig config_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    platform::ml::MLMultiArray melArray_;
    platform::ml::MLMultiArray melLengthArray_;
};

} // namespace sonvale
