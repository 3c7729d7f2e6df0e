/*
 * Gathers what the offline diarizer needs before it can run: three models through one call of the
 * caller's load function, the FBank model through a second, then the PLDA psi vector from a JSON
 * file. Both calls and the file read happen inside the callback handed to loadWholeRelease, and
 * the finished set is constructed there from their results. A missing model, a missing parameters
 * file or a failed load throws out of that callback, so no partly filled set is returned. The
 * search for the parameters file starts from the same root as the loads and tries several folders
 * in a fixed order.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/PLDAParametersReader.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/NumberFormat.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace sonvale {
namespace {

using platform::ml::MLComputeUnits;

const AppLogger &modelsLogger() {
    static const AppLogger logger("OfflineDiarizerModels");
    return logger;
}

const char *computeUnitsLabel(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return ".cpuAndGPU";
    case MLComputeUnits::all:
        return ".all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return ".cpuAndNeuralEngine";
    }
    // Reached for a value outside the named enumerators, which a cast can produce; the label goes
    // into a log line, so this does not throw.
    return ".unknown";
}

// The named models in order; the first one missing fails with its short name.
std::vector<OfflineDiarizerModels::ModelPointer>
takeModels(const OfflineDiarizerModels::LoadedModels &loaded,
           const std::vector<std::pair<std::string, std::string>> &fileAndShortNames) {
    std::vector<OfflineDiarizerModels::ModelPointer> models;
    // The result keeps the order of the request, not the map's order by name, and load relies on
    // that when it picks models by index.
    for (const auto &[file, shortName] : fileAndShortNames) {
        const auto found = loaded.find(file);
        // A null pointer stored under the right name counts as missing too, so callers can use the
        // returned pointers without checking them.
        if (found == loaded.end() || !found->second)
            throw OfflineDiarizationError::modelNotLoaded(shortName);
        models.push_back(found->second);
    }
    return models;
}

std::optional<std::filesystem::path> findParametersFile(const std::filesystem::path &root) {
    const std::string folder = Repo(Repo::diarizer).folderName();
    const std::array candidates{
        root / OfflineDiarizerModels::pldaParametersFile,
        root / folder / OfflineDiarizerModels::pldaParametersFile,
        root / (folder + "-coreml") / OfflineDiarizerModels::pldaParametersFile,
        root / (folder + "-offline") / OfflineDiarizerModels::pldaParametersFile,
    };
    for (const auto &candidate : candidates) {
        // The overload with an error code does not throw, so a candidate that cannot be examined
        // counts as absent and the search goes on to the next one.
        std::error_code error;
        if (std::filesystem::exists(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

OfflineDiarizerModels::OfflineDiarizerModels(ModelPointer segmentationModel, ModelPointer fbankModel,
                                             ModelPointer embeddingModel, ModelPointer pldaRhoModel,
                                             std::vector<double> pldaPsi, double compilationDuration)
    : segmentationModel_(std::move(segmentationModel)), fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)), pldaRhoModel_(std::move(pldaRhoModel)), pldaPsi_(std::move(pldaPsi)),
      compilationDuration_(compilationDuration) {}

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

OfflineDiarizerModels
OfflineDiarizerModels::load(const std::optional<std::filesystem::path> &directory,
                            const std::optional<platform::ml::MLModelConfiguration> &configuration,
                            const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad,
                            const platform::CancellationToken &cancellation) {
    const auto root = directory.value_or(defaultModelsDirectory());
    modelsLogger().info("Loading offline diarization models from " + root.string());
    // Taken outside the callback, so if the callback runs again the reported duration covers the
    // earlier run as well.
    const auto start = std::chrono::steady_clock::now();
    // Applies to the first load only; FBank is loaded separately because one call of hubLoad takes
    // a single compute unit setting for its models.
    const auto units = configuration ? configuration->computeUnits : MLComputeUnits::all;

    // The models come in two loads and the PLDA parameters after them: the folder's lock is held through
    // all three, so that they come from one release (where the folder is held without the lock, they are
    // read again when another program replaced it meanwhile).
    return loadWholeRelease(ModelHub::repositoryFolder(Repo::diarizer, root), cancellation, [&] {
        const auto main = hubLoad(Repo::diarizer, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"},
                                  root, units, std::string(variant), progressHandler, cancellation);
        const auto models = takeModels(main, {{"Segmentation.mlmodelc", "Segmentation"},
                                              {"Embedding.mlmodelc", "Embedding"},
                                              {"PldaRho.mlmodelc", "PldaRho"}});
        const auto fbankLoad = hubLoad(Repo::diarizer, {"FBank.mlmodelc"}, root, MLComputeUnits::cpuOnly,
                                       std::string(variant), progressHandler, cancellation);
        const auto fbank = takeModels(fbankLoad, {{"FBank.mlmodelc", "FBank"}}).front();
        auto psi = loadPLDAPsi(root);

        // Spans both hubLoad calls and the reading of psi, so any time hubLoad spends fetching
        // files is part of the figure logged as compile time.
        const double compilationDuration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        modelsLogger().info(
            "Offline diarization models ready (compile: " + platform::formatFixed(compilationDuration, 3) +
            "s, computeUnits: segmentation/embedding/plda=" + computeUnitsLabel(units) + ", fbank=.cpuOnly)");
        // The indexes follow the request above: 0 is segmentation, 1 embedding and 2 PldaRho. The
        // constructor expects FBank second, and since the four parameters share one type, a
        // swapped pair would still compile.
        return OfflineDiarizerModels(models[0], fbank, models[1], models[2], std::move(psi), compilationDuration);
    });
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path &root) {
    // The path is searched again on each call, so a file that has appeared since an earlier
    // failure is found.
    const auto file = findParametersFile(root);
    if (!file)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + root.string());
    return PLDAParametersReader::readPsi(*file, pldaDimension);
}

} // namespace sonvale
