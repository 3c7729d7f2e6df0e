#include "Sonvale/ASR/Shared/ModelSetDownload.hpp"

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

namespace sonvale {
namespace fs = std::filesystem;

fs::path downloadModelSet(const Repo &repo, const std::optional<std::string> &variant, const std::string &label,
                          bool force, const std::function<bool(const fs::path &)> &complete,
                          const DownloadProgressHandler &progressHandler, const AppLogger &logger) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(repo);
    // One replacement of the folder at a time; taking the lock also settles what a killed run left, before
    // the folder is judged. Without `force` the call loads what is there and writes only what is missing.
    const ModelStoreLock lock(folder, {}, force ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    if (!force && complete(folder)) {
        logger.info(label + " models already present at: " + folder.string());
        return folder;
    }
    lock.requireLocked();
    logger.info("Downloading " + label + " models from HuggingFace...");
    if (force)
        ModelHub::downloadAfresh(repo, root, variant, progressHandler);
    else
        ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    logger.info("Successfully downloaded " + label + " models");
    return folder;
}

} // namespace sonvale
