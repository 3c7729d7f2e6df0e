#include "Sonvale/VAD/FsmnVadModels.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLModel.hpp"

#include <optional>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

const AppLogger &logger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

bool isPartialTransfer(const fs::path &path) {
    const std::string name = path.filename().string();
    return name.find(".partial") != std::string::npos;
}

// A bundle counts once its compiled data is there and no interrupted transfer is left inside it.
bool bundleComplete(const fs::path &bundle) {
    std::error_code error;
    if (!fs::is_regular_file(bundle / "coremldata.bin", error))
        return false;
    for (fs::recursive_directory_iterator it(bundle, error), end; !error && it != end; it.increment(error))
        if (isPartialTransfer(it->path()))
            return false;
    return !error;
}

} // namespace

fs::path FsmnVadModels::modelsRootDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool FsmnVadModels::modelsExist(const fs::path &folder) {
    return bundleComplete(folder / ModelNames::FsmnVad::preprocessorFile) &&
           bundleComplete(folder / ModelNames::FsmnVad::scorerFile);
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler &progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = ModelHub::repositoryFolder(Repo::fsmnVad, root);
    // One replacement of the folder at a time; the lock also settles what a killed run left. Without
    // `force` the call loads what is there and writes only what is missing.
    const ModelStoreLock lock(folder, {}, force ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    if (!force && modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    lock.requireLocked();
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    if (force)
        ModelHub::downloadAfresh(Repo::fsmnVad, root, std::nullopt, progressHandler);
    else
        ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path &folder) {
    // A folder of the model store is read whole, as one release; one the caller made, as it is.
    return loadGivenFolder(folder, [&]() -> FsmnVadModels {
        platform::ml::MLModelConfiguration cpuOnly;
        cpuOnly.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
        platform::ml::MLModelConfiguration withNeuralEngine;
        withNeuralEngine.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        FsmnVadModels models{loadModel(std::string(ModelNames::FsmnVad::preprocessor), folder, cpuOnly),
                             loadModel(std::string(ModelNames::FsmnVad::scorer), folder, withNeuralEngine)};
        logger().info("Loaded FSMN-VAD models");
        return models;
    });
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler &progressHandler) {
    return loadWholeRelease(ModelHub::repositoryFolder(Repo::fsmnVad, modelsRootDirectory()), {},
                            [&] { return load(download(false, progressHandler)); });
}

FsmnVadModels::ModelPointer FsmnVadModels::loadModel(const std::string &name, const fs::path &folder,
                                                     const platform::ml::MLModelConfiguration &configuration) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    std::error_code error;
    if (fs::exists(compiled, error))
        return platform::ml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    if (!fs::exists(package, error))
        throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
    // The package is compiled on every load; the compiled copy is only needed while loading, since a
    // loaded model holds its own weights.
    const platform::ml::CompiledModelCopy copy(package);
    return platform::ml::MLModel::load(copy.folder(), configuration);
}

} // namespace sonvale
