/*
 * Finds, fetches and loads the two CAM++ models. A download takes the store lock, returns early
 * when the compiled models are there, and otherwise lets the model hub fill the repository's
 * folder. Loading turns a folder into a pair of model pointers, preferring compiled models over
 * packages. downloadAndLoad runs both steps inside one whole-release load.
 */
#include "Sonvale/Diarizer/Extraction/CampPlusModels.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLModel.hpp"

#include <optional>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger &logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

MLModelConfiguration withComputeUnits(MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

} // namespace

CampPlusModels::CampPlusModels(ModelPointer preprocessor, ModelPointer model)
    : preprocessor_(std::move(preprocessor)), model_(std::move(model)) {}

fs::path CampPlusModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::campPlus);
}

bool CampPlusModels::modelsExist(const fs::path &folder) {
    // The error code overload keeps a failing file system query from throwing; such a path counts
    // as absent. A folder with packages only also answers false, so download fetches compiled
    // models even where load could have worked from the packages.
    std::error_code error;
    return fs::exists(folder / ModelNames::CampPlus::preprocessorFile, error) &&
           fs::exists(folder / ModelNames::CampPlus::modelFile, error);
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler &progressHandler) {
    const fs::path folder = modelFolder();
    // One replacement of the folder at a time; the lock also settles what a killed run left. Without
    // `force` the call loads what is there and writes only what is missing.
    const ModelStoreLock lock(folder, {}, force ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    // Asked only once the lock object exists, so that the answer is not taken in the middle of
    // another caller's replacement.
    if (!force && modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    // Only the paths that write to the store get here; returning models that are already present
    // does not depend on this check.
    lock.requireLocked();
    logger().info("Downloading CAM++ models from HuggingFace...");
    // The hub calls take the models root together with the repository, whereas `folder` is already
    // the repository's own folder below that root.
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    if (force)
        ModelHub::downloadAfresh(Repo::campPlus, root, std::nullopt, progressHandler);
    else
        ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path &folder) {
    // A folder of the model store is read whole, as one release; one the caller made, as it is.
    return loadGivenFolder(folder, [&]() -> CampPlusModels {
        // The preprocessor is kept on the CPU while the network may also use the GPU. The pair is
        // built only after both loads succeed, so a failure in either one throws and no
        // half-loaded object gets out.
        ModelPointer preprocessor = loadModel(std::string(ModelNames::CampPlus::preprocessor), folder,
                                              withComputeUnits(MLComputeUnits::cpuOnly));
        ModelPointer model =
            loadModel(std::string(ModelNames::CampPlus::model), folder, withComputeUnits(MLComputeUnits::cpuAndGPU));
        logger().info("Loaded CAM++ speaker-embedding models");
        return {std::move(preprocessor), std::move(model)};
    });
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler &progressHandler) {
    // Fetching and loading share one callback, so they are covered together. The folder named here
    // and the one download returns both come from modelFolder() and have to stay the same.
    return loadWholeRelease(modelFolder(), {}, [&] { return load(download(false, progressHandler)); });
}

CampPlusModels::ModelPointer CampPlusModels::loadModel(const std::string &name, const fs::path &folder,
                                                       const MLModelConfiguration &configuration) {
    // The compiled form is tried first because it needs no compilation. For a name "x" the order
    // is x.mlmodelc, then x.mlpackage, then an error that carries the name.
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled))
        return platform::ml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    if (fs::exists(package)) {
        // A named local, so the compiled copy outlives the load on the next line: the returned
        // pointer is made before the copy is destroyed.
        const platform::ml::CompiledModelCopy copy(package);
        return platform::ml::MLModel::load(copy.folder(), configuration);
    }
    throw ASRError::processingFailed("CAM++ model not found: " + name);
}

} // namespace sonvale
