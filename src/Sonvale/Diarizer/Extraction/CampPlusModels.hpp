#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace sonvale::platform::ml {
class Model;
struct MLModelConfiguration;
} // namespace sonvale::platform::ml

namespace sonvale {

// The CAM++ speaker embedder's two loaded models: a preprocessor ("waveform" → "features") and the
// network ("feats" → "embedding").
class CampPlusModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    CampPlusModels(ModelPointer preprocessor, ModelPointer model);

    const ModelPointer &preprocessor() const noexcept { return preprocessor_; }
    const ModelPointer &model() const noexcept { return model_; }

    // The repository's folder in the model store. Unless `force` is set, a folder already holding both
    // compiled models is returned as it is; `force` fetches every file again into a new copy that replaces
    // the folder only once it is complete (ModelHub::downloadAfresh).
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler &progressHandler = {});
    // Loads both models from a folder, compiling a model package where no compiled model is present.
    static CampPlusModels load(const std::filesystem::path &folder);
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler &progressHandler = {});
    // Both compiled models are present (packages alone do not count).
    static bool modelsExist(const std::filesystem::path &folder);
    // The repository's folder below the models root.
    static std::filesystem::path modelFolder();

private:
    static ModelPointer loadModel(const std::string &name, const std::filesystem::path &folder,
                                  const platform::ml::MLModelConfiguration &configuration);

    ModelPointer preprocessor_;
    ModelPointer model_;
};

} // namespace sonvale
