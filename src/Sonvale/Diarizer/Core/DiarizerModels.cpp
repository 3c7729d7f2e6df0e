/*
 * Produces the chunked diarizer's pair of loaded models by two routes. The folder-based calls all
 * run through download(), which works out the models root and compute units, lets the hub fetch
 * and load, and hands the resulting map to fromLoadedModels() to pick out the two models. The
 * load() taking two model paths goes round the hub and loads them directly. Either way a steady
 * clock is started before the work and read once both models are there, and that span becomes the
 * value's compilationDuration().
 */
#include "Sonvale/Diarizer/Core/DiarizerModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"
#include "Sonvale/Shared/SystemInfo.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdlib>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// The models root handed to the hub. The hub keeps the repository in the root's folder of the
// repository's own name, so a caller naming a folder of another name gets that sibling folder.
fs::path modelsRoot(fs::path folder, const AppLogger &logger) {
    // "/store/name/" names the folder "name" too, not an empty last component inside it.
    if (!folder.has_filename())
        folder = folder.parent_path();
    const std::string &repositoryFolder = Repo(Repo::diarizer).folderName();
    // A differing name is only logged, never refused: "/store/custom" yields the root "/store",
    // and the files end up beside "custom", not in it.
    if (folder.filename() != repositoryFolder)
        logger.warning("Models folder " + folder.string() + " is not named " + repositoryFolder + "; using " +
                       (folder.parent_path() / repositoryFolder).string() + " instead");
    // A bare relative name such as "models" has no parent, so the root is then an empty path.
    return folder.parent_path();
}

} // namespace

// Keeps the pointers as given; the null check for hub results sits in fromLoadedModels().
DiarizerModels::DiarizerModels(ModelPointer segmentationModel, ModelPointer embeddingModel, double compilationDuration)
    : segmentationModel_(std::move(segmentationModel)), embeddingModel_(std::move(embeddingModel)),
      compilationDuration_(compilationDuration) {}

const std::set<std::string> &DiarizerModels::requiredModelNames() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::set<std::string> names = ModelNames::Diarizer::requiredModels();
    return names;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path> &to,
                                        const std::optional<MLModelConfiguration> &configuration,
                                        const DownloadProgressHandler &progressHandler) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    // Started before the hub call, so the reported duration includes any download time, not just
    // loading.
    const auto start = std::chrono::steady_clock::now();
    // The default folder goes through modelsRoot() too, because it is the repository's own folder
    // while the hub wants the folder above it.
    const fs::path root = modelsRoot(to.value_or(defaultModelsDirectory()), logger);
    // Only the compute units reach the hub; other settings in the configuration have no effect on
    // this route, whereas the two-path load() passes the whole configuration on.
    const MLComputeUnits computeUnits = configuration.value_or(defaultConfiguration()).computeUnits;
    const std::vector<std::string> names(requiredModelNames().begin(), requiredModelNames().end());
    SystemInfo::logOnce(ModelHub::logger());
    const ModelHub::LoadedModels loaded = ModelHub::loadModels(Repo::diarizer, names, root, computeUnits, std::nullopt,
                                                               DownloadConfig::defaultConfig(), progressHandler);
    return fromLoadedModels(LoadedModels(loaded.begin(), loaded.end()), start);
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path> &from,
                                    const std::optional<MLModelConfiguration> &configuration,
                                    const DownloadProgressHandler &progressHandler) {
    // Reached when one folder or none is given; two paths select the overload that loads local
    // models instead.
    return download(from, configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path> &to,
                                                const std::optional<MLModelConfiguration> &configuration,
                                                const DownloadProgressHandler &progressHandler) {
    return download(to, configuration, progressHandler);
}

DiarizerModels DiarizerModels::load(const fs::path &localSegmentationModel, const fs::path &localEmbeddingModel,
                                    const std::optional<MLModelConfiguration> &configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    // The models load one after the other under the same configuration, so if the first load
    // throws, the second is not attempted.
    ModelPointer segmentation = platform::ml::MLModel::load(localSegmentationModel, chosen);
    ModelPointer embedding = platform::ml::MLModel::load(localEmbeddingModel, chosen);
    return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Read from the environment on each call rather than cached.
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? MLComputeUnits::cpuAndNeuralEngine
                                                                : MLComputeUnits::all);
}

DiarizerModels DiarizerModels::fromLoadedModels(const LoadedModels &models, std::chrono::steady_clock::time_point start) {
    const auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
    // A key that is present with a null pointer counts as missing. The end() tests must come
    // first, since they keep the null tests from dereferencing an end iterator. Other entries in
    // the map are ignored.
    if (segmentation == models.end() || embedding == models.end() || !segmentation->second || !embedding->second)
        throw DiarizerError::modelDownloadFailed();
    return {segmentation->second, embedding->second, secondsSince(start)};
}

} // namespace sonvale
