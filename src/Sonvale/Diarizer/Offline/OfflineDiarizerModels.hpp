#pragma once

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}

// The loaded model set of the offline diarizer: segmentation, FBank, embedding and PLDA-rho models, the
// PLDA parameter vector psi and how long loading took. Immutable; copies share the models.
class OfflineDiarizerModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using LoadedModels = std::map<std::string, ModelPointer>;
    // Brings `modelNames` of a repository into `root`/<its folder> and loads them: the model hub's
    // loader with its own single repair, or a stand-in in tests.
    using HubLoad = std::function<LoadedModels(
        Repo repo, const std::vector<std::string> &modelNames, const std::filesystem::path &root,
        platform::ml::MLComputeUnits computeUnits, const std::optional<std::string> &variant,
        const DownloadProgressHandler &progressHandler, const platform::CancellationToken &cancellation)>;

    static constexpr const char *variant = "offline";
    static constexpr const char *pldaParametersFile = "plda-parameters.json";
    // Psi is one value per PLDA dimension.
    static constexpr std::size_t pldaDimension = 128;

    OfflineDiarizerModels(ModelPointer segmentationModel, ModelPointer fbankModel, ModelPointer embeddingModel,
                          ModelPointer pldaRhoModel, std::vector<double> pldaPsi, double compilationDuration);

    const ModelPointer &segmentationModel() const noexcept { return segmentationModel_; }
    const ModelPointer &fbankModel() const noexcept { return fbankModel_; }
    const ModelPointer &embeddingModel() const noexcept { return embeddingModel_; }
    const ModelPointer &pldaRhoModel() const noexcept { return pldaRhoModel_; }
    const std::vector<double> &pldaPsi() const noexcept { return pldaPsi_; }
    double compilationDuration() const noexcept { return compilationDuration_; }

    // Loads the set from the diarizer repository below `directory` (default: defaultModelsDirectory()),
    // downloading what is missing. Only the compute units of `configuration` are used (default: all);
    // the FBank model always runs on the CPU alone.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path> &directory,
                                      const std::optional<platform::ml::MLModelConfiguration> &configuration,
                                      const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad,
                                      const platform::CancellationToken &cancellation = {});

    // The model hub's loader.
    static HubLoad hubLoad();

    // The models root of the package's default model store.
    static std::filesystem::path defaultModelsDirectory();

    // Psi from the first "plda-parameters.json" found in the root, the repository folder, or the folders
    // named by the repository folder followed by "-coreml" and "-offline". Anything but 128 finite values
    // fails with processingFailed, so that a damaged file is repaired instead of degrading clustering.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path &root);

private:
    ModelPointer segmentationModel_;
    ModelPointer fbankModel_;
    ModelPointer embeddingModel_;
    ModelPointer pldaRhoModel_;
    std::vector<double> pldaPsi_;
    double compilationDuration_;
};

} // namespace sonvale
