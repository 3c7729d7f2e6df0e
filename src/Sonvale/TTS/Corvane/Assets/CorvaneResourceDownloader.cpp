/*
 * Gives back the folder that holds a variant's models, fetching them first when needed. The folder
 * is worked out from the repository and the root before anything is checked, so the cached and the
 * downloaded case return the same path.
 */
#include "Sonvale/TTS/Corvane/Assets/CorvaneResourceDownloader.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

const AppLogger &corvaneResourceDownloaderLogger() {
    // Made on first use; the language makes this initialisation thread-safe.
    static const AppLogger instance("CorvaneResourceDownloader");
    return instance;
}

bool allModelsPresent(const fs::path &repoDir) {
    const auto &names = ModelNames::Corvane::requiredModels();
    return std::all_of(names.begin(), names.end(), [&](const auto &name) {
        // With an error code exists() does not throw; an entry that cannot be queried counts as
        // absent, and one absent name is enough to start a download.
        std::error_code ignored;
        return fs::exists(repoDir / name, ignored);
    });
}

} // namespace

fs::path CorvaneResourceDownloader::ensureModels(CorvaneVariant variant, const std::optional<fs::path> &directory,
                                                 const DownloadProgressHandler &progressHandler,
                                                 const platform::CancellationToken &cancellation) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
    const Repo repo = variant.repo();
    const fs::path repoDir = ModelHub::repositoryFolder(repo, root);
    const std::string name(variant.rawValue());
    if (allModelsPresent(repoDir)) {
        corvaneResourceDownloaderLogger().info("Corvane " + name + " models found in cache at " + repoDir.string());
        return repoDir;
    }
    corvaneResourceDownloaderLogger().info("Downloading Corvane " + name + " CoreML models from HuggingFace\u2026");
    // The second function receives the description of a failed download and throws it as
    // downloadFailed, so callers meet a CorvaneError instead of the hub's own error.
    guardTtsDownload(
        [&] {
            ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                               cancellation);
        },
        [](const std::string &description) { throw CorvaneError::downloadFailed(description); });
    return repoDir;
}

} // namespace sonvale
