/*
 * Maps a variant to a repository folder and starts a download when a file the variant requires is
 * absent. The variant text is checked first, then the folder is worked out from the same base the
 * hub downloads into, and the hub is called only on a miss. No state is kept, so the files are
 * looked for again on each call.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"

#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::LuxTts;

const AppLogger &luxTtsResourceDownloaderLogger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

// The error_code overload makes a path that cannot be queried count as missing, which leads to a
// download instead of a filesystem exception.
bool allFilesPresent(const fs::path &repoDir, const std::string &variant) {
    std::error_code error;
    for (const auto &name : Names::requiredFiles(variant))
        if (!fs::exists(repoDir / name, error))
            return false;
    return true;
}

} // namespace

void LuxTtsResourceDownloader::checkVariant(std::string_view variant) {
    if (variant != Names::gpuVariant && variant != Names::aneVariant)
        throw LuxTtsError::modelFileNotFound("variant '" + std::string(variant) +
                                             "' (the model variants are gpu and ane)");
}

fs::path LuxTtsResourceDownloader::ensureModels(const std::optional<fs::path> &directory, const std::string &variant,
                                                const DownloadProgressHandler &progressHandler,
                                                const platform::CancellationToken &cancellation) {
    // Has to precede the file lookup and the download, since both use the variant text as given.
    checkVariant(variant);
    const Repo repo = Repo::luxtts;
    const fs::path base = directory ? *directory : TtsCacheDirectory::ensureModels();
    const fs::path repoDir = ModelHub::repositoryFolder(repo, base);
    if (allFilesPresent(repoDir, variant)) {
        luxTtsResourceDownloaderLogger().info("LuxTTS assets found in cache at " + repoDir.string());
        return repoDir;
    }
    luxTtsResourceDownloaderLogger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    // The second callable receives the description of a failed download and throws it on as a
    // LuxTtsError, so the return below is reached only when the download raised nothing.
    guardTtsDownload(
        [&] {
            ModelHub::download(repo, base, variant, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                               cancellation);
        },
        [](const std::string &description) { throw LuxTtsError::downloadFailed(description); });
    return repoDir;
}

} // namespace sonvale
