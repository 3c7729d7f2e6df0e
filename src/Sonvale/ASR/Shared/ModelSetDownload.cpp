#include "Sonvale/ASR/Shared/ModelSetDownload.hpp"

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include <optional>

namespace sonvale {
namespace fs = std::filesystem;

fs::path downloadModelSet(const Repo &repo, const std::optional<std::string> &variant, const std::string &label,
                          bool force, const std::function<bool(const fs::path &)> &complete,
                          const DownloadProgressHandler &progressHandler, const AppLogger &logger) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(repo);
    // One replacement of the folder at a time; taking the lock also settles what a killed run left.
    const ModelStoreLock lock(folder);
    // A forced download replaces the folder only once the new copy is complete; one that cannot be
    // moved is never deleted, and the download fills in what it lacks.
    std::optional<FolderSetAside> previous;
    if (force) {
        previous.emplace(folder);
    } else if (complete(folder)) {
        logger.info(label + " models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading " + label + " models from HuggingFace...");
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    logger.info("Successfully downloaded " + label + " models");
    if (previous)
        previous->discardReplaced();
    return folder;
}

} // namespace sonvale
