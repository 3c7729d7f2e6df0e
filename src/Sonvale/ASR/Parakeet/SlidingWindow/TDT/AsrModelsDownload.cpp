#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/PathExists.hpp"
#include "platform/ml/MLModel.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

constexpr int kVocabularyFetchAttempts = 4;
constexpr double kVocabularyFetchMinimumBackoff = 1.0;

std::string asciiLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The version whose folder name the lower-cased path contains, in this order: the fused version's
// folder name must be tried before any shorter name it could contain.
constexpr std::array<AsrModelVersion, 7> kGuessOrder{
    AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,      AsrModelVersion::v3,   AsrModelVersion::redux,
    AsrModelVersion::ultra,      AsrModelVersion::plorra2, AsrModelVersion::tdtJa};

AsrModelVersion guessedVersion(const fs::path &directory) {
    const std::string path = asciiLowercased(directory.string());
    for (const AsrModelVersion version : kGuessOrder)
        if (path.find(asciiLowercased(repository(version).folderName())) != std::string::npos)
            return version;
    return AsrModelVersion::v3;
}

} // namespace

fs::path AsrModels::download(const std::optional<fs::path> &to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision,
                             const DownloadProgressHandler &progressHandler) {
    checkPlatformSupport(version);
    const fs::path folder = to.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + folder.string());
    const fs::path root = modelsRoot(folder);
    const auto variant = hubVariant(version, encoderPrecision);

    // One replacement of the folder at a time; the lock also settles what a killed run left. Without
    // `force` the call loads what is there and writes only what is missing.
    const ModelStoreLock lock(repoPath(folder, version), {},
                              force ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    if (!force && modelsExist(folder, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + folder.string());
        return folder;
    }
    lock.requireLocked();
    std::optional<FolderSetAside> previous;
    if (force) {
        // The version folder is what gets filled again below. For a caller who passes the models root
        // itself, replacing the given folder would delete every other model set in it. The old copy is
        // deleted only once the new one is complete.
        previous.emplace(repoPath(folder, version));
        previous->requireSetAside();
    }

    const ComputeUnits units = defaultConfiguration().computeUnits;
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, ComputeUnits>> specifications;
    if (hasFusedEncoder(version)) {
        specifications.emplace_back(preprocessorFile, units);
    } else {
        specifications.emplace_back(preprocessorFile, MLComputeUnits::cpuOnly);
        specifications.emplace_back(names.encoder, units);
    }
    specifications.emplace_back(names.decoder, units);
    specifications.emplace_back(names.joint, units);
    // The hub opens each model once, which proves that it runs; the opened models are not kept.
    for (const auto &[fileName, computeUnits] : specifications)
        loadThroughHub({repository(version), fileName, root, computeUnits, variant, progressHandler});

    ensureVocabularyDownloaded(version, encoderPrecision, folder);
    if (previous)
        previous->discard();
    logger().info("Successfully downloaded ASR models");
    return folder;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path> &to,
                                     const std::optional<Configuration> &configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<ComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler &progressHandler) {
    return loadWholeRelease(repoPath(to.value_or(defaultCacheDirectory(version)), version), {}, [&] {
        const fs::path folder = download(to, false, version, encoderPrecision, progressHandler);
        return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler);
    });
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path &targetDir) {
    const std::string fileName = getModelFileNames(version, encoderPrecision).vocabulary;
    const fs::path location = repoPath(targetDir, version) / fileName;
    if (platform::existsAt(location))
        return;
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    // The vocabulary must come from the revision the models came from: ids of another revision may map
    // to other pieces.
    const Repo repo = repository(version);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const std::string url = ModelRegistry::resolveModel(repo.remotePath(), fileName, revision);
    const std::string bytes =
        ModelHub::fetchFile(url, fileName, kVocabularyFetchAttempts, kVocabularyFetchMinimumBackoff);
    fs::create_directories(location.parent_path());
    AssetDownloader::defaultDataWriter()(bytes, location);
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

bool AsrModels::modelsExist(const fs::path &directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) noexcept {
    try {
        const fs::path folder = repoPath(directory, version);
        for (const auto &name : getRequiredModels(version, encoderPrecision))
            if (!platform::existsAt(folder / name))
                return false;
        return platform::existsAt(folder / getModelFileNames(version, encoderPrecision).vocabulary);
    } catch (...) {
        return false;
    }
}

bool AsrModels::modelsExist(const fs::path &directory) noexcept {
    try {
        return modelsExist(directory, guessedVersion(directory), ParakeetEncoderPrecision::int8);
    } catch (...) {
        return false;
    }
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    Configuration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> labelled{{"Preprocessor", std::string(preprocessorFile)}};
    if (!hasFusedEncoder(version))
        labelled.emplace_back("Encoder", names.encoder);
    labelled.emplace_back("Decoder", names.decoder);
    labelled.emplace_back("Joint", names.joint);
    const fs::path versionFolder = repoPath(folder, version);
    for (const auto &[label, fileName] : labelled) {
        try {
            // Opened to prove it runs, then released at once.
            platform::ml::MLModel::load(versionFolder / fileName, cpuOnly);
        } catch (...) {
            logger().error("Model validation failed: " + label + " - " + platform::describe(std::current_exception()));
            return false;
        }
    }
    return true;
}

} // namespace sonvale
