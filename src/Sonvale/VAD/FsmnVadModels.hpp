#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <memory>

namespace sonvale {

namespace platform::ml {
class Model;
struct MLModelConfiguration;
} // namespace platform::ml

// The FSMN detector's two models: the feature model ("waveform" → "features", CPU only) and the
// frame scorer ("feats" → "scores"). Made loaded; copies share the models.
struct FsmnVadModels {
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    ModelPointer preprocessor;
    ModelPointer scorer;

    // download(false), then load from the folder it returns.
    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler &progressHandler = {});
    // The repository's folder in the model store, downloaded unless complete. `force` fetches every file
    // again into a new copy that replaces the folder only once it is complete (ModelHub::downloadAfresh).
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler &progressHandler = {});
    static FsmnVadModels load(const std::filesystem::path &folder);
    // Both compiled bundles are present and complete: each holds "coremldata.bin" and no file left
    // behind by an interrupted transfer.
    static bool modelsExist(const std::filesystem::path &folder);
    // The models root the bundles are read below: the model store.
    static std::filesystem::path modelsRootDirectory();

private:
    static ModelPointer loadModel(const std::string &name, const std::filesystem::path &folder,
                                  const platform::ml::MLModelConfiguration &configuration);
};

} // namespace sonvale
