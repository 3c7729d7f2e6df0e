/*
 * Works out where the Supertonic-3 files belong on disk and goes to the hub only for what is
 * absent. Models and voice styles follow the same path: engineFolder picks the folder, a presence
 * check decides whether a transfer is needed, and supertonic3Downloading runs it and converts its
 * errors. Loading a style first goes through the download step, then parses the file that step
 * returns. Nothing is remembered between calls, so each call looks at the disk again.
 */
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

const AppLogger &supertonic3ResourceDownloaderLogger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

// A lookup that fails counts as absent, which leads to a download attempt rather than an
// exception. Only presence is tested, not size or content, and a directory passes as well as a
// file.
bool supertonic3FileExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

fs::path engineFolder(const std::optional<fs::path> &directory) {
    // The shared cache folder is asked for only when the caller gives no directory.
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
    return ModelHub::repositoryFolder(Repo::supertonic3, root);
}

// Runs a transfer; its failure becomes downloadFailed with `prefix` before the description, while a
// cancellation passes through.
void supertonic3Downloading(const std::string &prefix, const std::function<void()> &transfer) {
    guardTtsDownload(transfer, [&](const std::string &description) {
        throw Supertonic3Error::downloadFailed(prefix + description);
    });
}

} // namespace

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path> &directory,
                                                     const std::optional<std::string> &veVariant,
                                                     const DownloadProgressHandler &progressHandler,
                                                     const platform::CancellationToken &cancellation) {
    const fs::path folder = engineFolder(directory);
    // The view borrows the caller's string, which outlives this call. A missing variant is passed
    // on as nullopt, not as an empty name.
    const auto required =
        ModelNames::Supertonic3::requiredFiles(veVariant ? std::optional<std::string_view>(*veVariant) : std::nullopt);
    // One absent name is enough to request the whole variant; a complete set returns without using
    // the network.
    if (std::all_of(required.begin(), required.end(),
                    [&](const std::string &name) { return supertonic3FileExists(folder / name); })) {
        supertonic3ResourceDownloaderLogger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    supertonic3ResourceDownloaderLogger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    supertonic3Downloading("", [&] {
        // The parent path gives back the models root: <root>/supertonic-3 becomes <root>. The
        // voice transfer further down is given the engine folder itself.
        ModelHub::download(Repo::supertonic3, folder.parent_path(), veVariant, {}, DownloadConfig::defaultConfig(),
                           progressHandler, nullptr, cancellation);
    });
    return folder;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice,
                                                           const std::optional<fs::path> &directory,
                                                           const DownloadProgressHandler &progressHandler,
                                                           const platform::CancellationToken &cancellation) {
    const std::string raw(rawValue(voice));
    const fs::path folder = engineFolder(directory);
    const std::string relative = fileName(voice);
    const fs::path file = folder / relative;
    if (supertonic3FileExists(file)) {
        supertonic3ResourceDownloaderLogger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    supertonic3ResourceDownloaderLogger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    // The predicate is true for each path to leave out, so just this voice's file is transferred
    // instead of the whole folder. It compares full relative paths, so `relative` has to include
    // the "voice_styles/" part.
    supertonic3Downloading("voice " + raw + ": ", [&] {
        ModelHub::downloadSubdirectory(
            Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaultConfig(), progressHandler,
            [&](const std::string &path) { return path != relative; }, nullptr, cancellation);
    });
    // A transfer whose filter matched no file can end without an error, so the file is looked up
    // again; otherwise the caller would receive a path to nothing. This throw is outside the
    // wrapper and therefore names the voice itself.
    if (!supertonic3FileExists(file))
        throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path> &directory,
                                                                    const DownloadProgressHandler &progressHandler,
                                                                    const platform::CancellationToken &cancellation) {
    // Parsing happens outside the download wrapper, so whatever load throws reaches the caller
    // unchanged.
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler, cancellation));
}

} // namespace sonvale
