/*
 * Brings the model bundles and voice files of one language variant into the cache and returns
 * where they lie. ensureModels has the migration coordinator repair the folder first, then
 * downloads the repository if a required name is absent. ensureVoicePack works in the repository
 * folder its caller passes: it tries the binary voice, then for some variants a JSON voice that it
 * converts, and writes the result under the store lock.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRevision = "main";
constexpr std::size_t kVoicePackBytes = KokoroAneVoicePack::elementCount * sizeof(float);

bool isPresent(const fs::path &path) {
    // Looks at the entry itself, so a dangling link counts as present. An error while asking
    // counts as absent.
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The voice's letters, digits and underscores, in order.
std::string sanitizedVoiceName(const std::string &voice) {
    // Dropping dots and slashes keeps the result a single path component, on disk and in the
    // remote path: "../ab_1" becomes "ab_1".
    std::string kept;
    for (const auto &character : platform::text::charactersAsWritten(voice))
        if (character == "_" || platform::text::isLetter(character) || platform::text::isNumber(character))
            kept += character;
    return kept;
}

std::set<std::string> requiredFiles(KokoroAneVariant variant) {
    return ModelNames::getRequiredModelNames(variant.repo());
}

// The fetched binary voice, or none when the fetch fails or the body is not one whole table.
std::optional<std::string> fetchBinaryVoice(const std::string &name, const std::string &remotePath,
                                            const std::string &filePath,
                                            const platform::CancellationToken &cancellation) {
    try {
        const auto address = KokoroAneResourceDownloader::fileAddress(remotePath, filePath);
        auto body = KokoroAneResourceDownloader::fetchDirect(name + " voice pack", address, cancellation);
        // A body of any other length, such as one cut short, falls through to the empty result and
        // is not stored as a voice.
        if (body.size() == kVoicePackBytes)
            return body;
    } catch (const platform::CancellationError &) {
        // Cancellation has to get past the catch-all below. Swallowed there, it would look like a
        // missing file and the caller would go on to the next source.
        throw;
    } catch (...) {
    }
    return std::nullopt;
}

// The JSON voice converted to its binary form, or none when it cannot be fetched or read.
struct ConvertedVoice {
    std::string binary;
    std::size_t jsonBytes = 0;
};

std::optional<ConvertedVoice> fetchJSONVoice(const std::string &name, const std::string &remotePath,
                                             const platform::CancellationToken &cancellation) {
    try {
        const auto address = KokoroAneResourceDownloader::fileAddress(remotePath, "voices/" + name + ".json");
        const auto body = KokoroAneResourceDownloader::fetchDirect(name + " voice pack (json)", address, cancellation);
        // What load throws for a malformed body is caught below and ends as no voice. The size of
        // the JSON is kept only for the log.
        return ConvertedVoice{KokoroAneVoicePack::load(std::string_view(body)).binaryData(), body.size()};
    } catch (const platform::CancellationError &) {
        throw;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

const AppLogger &KokoroAneResourceDownloader::logger() {
    // Made on the first call, from any thread, so the file-writing functions that log through it
    // do not depend on the order in which globals are initialized.
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

fs::path KokoroAneResourceDownloader::modelsRoot(const std::optional<fs::path> &directory) {
    // A folder given by the caller is used as it stands; only the default cache location gets the
    // models subdirectory appended.
    if (directory)
        return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant,
                                                          const std::optional<fs::path> &directory) {
    return ModelHub::repositoryFolder(variant.repo(), modelsRoot(directory));
}

std::string KokoroAneResourceDownloader::fileAddress(const std::string &repoRemotePath, const std::string &path) {
    // Callers pass the path unencoded, because the encoding happens here.
    const std::string encoded = ModelRegistry::percentEncodedPath(path);
    return ModelRegistry::resolveModel(repoRemotePath, encoded, kRevision);
}

std::string KokoroAneResourceDownloader::fetchDirect(const std::string &description, const std::string &address,
                                                     const platform::CancellationToken &cancellation) {
    return AssetDownloader::fetchData(address, description, HFClient::session(), logger(), cancellation);
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path> &directory,
                                                   const DownloadProgressHandler &progressHandler,
                                                   const platform::CancellationToken &cancellation) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / variant.repo().folderName();
    const auto required = requiredFiles(variant);
    // Must come before the presence check, which looks at names only and would accept a stale
    // bundle. The repair may also download the repository itself, in which case the check below
    // can already succeed.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variant.repo(), root, folder, progressHandler,
                                                                     cancellation);
    const std::string language(variant.rawValue());
    // Each required name must exist in the folder, whatever its contents. One absent name leads to
    // the download below.
    const bool complete = std::all_of(required.begin(), required.end(),
                                      [&](const std::string &name) { return isPresent(folder / name); });
    if (complete) {
        logger().info("Kokoro " + language + " models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Kokoro " + language + " models from HuggingFace...");
    ModelHub::download(variant.repo(), root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       nullptr, cancellation);
    return folder;
}

fs::path KokoroAneResourceDownloader::ensureVoicePack(const std::string &voice, const fs::path &repoDirectory,
                                                      KokoroAneVariant variant,
                                                      const platform::CancellationToken &cancellation) {
    const std::string name = sanitizedVoiceName(voice);
    // A voice made only of other characters, such as "--", leaves nothing to name a file with.
    if (name.empty())
        throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const std::string fileName = name + ".bin";
    const std::string relative = variant.useVoicesSubdir() ? "voices/" + fileName : fileName;
    const fs::path local = repoDirectory / relative;
    // Answered before the lock is asked for, so a cached voice needs no write access to the store.
    if (isPresent(local))
        return local;
    // Voice files are written under the store lock of the language's folder, which settles first what a
    // killed write of this one left; a copy that another process wrote meanwhile is kept.
    const ModelStoreLock lock(repoDirectory, cancellation);
    if (isPresent(local))
        return local;
    // The lock object can exist without the lock being held, when its lock file cannot be made.
    // Checking now makes that case fail before a folder is created or anything is fetched.
    lock.requireLocked();
    fs::create_directories(local.parent_path());

    const std::string language(variant.rawValue());
    logger().info("Downloading voice pack '" + name + "' (" + language + ") from HuggingFace...");
    const Repo repo = variant.repo();
    // The sub-path exists only on the remote side. With sub-path "x", voice "v" and a voices
    // folder, the file is "voices/v.bin" locally and "x/voices/v.bin" in the repository.
    const std::string remoteFile = repo.subPath() ? *repo.subPath() + "/" + relative : relative;
    if (const auto body = fetchBinaryVoice(name, repo.remotePath(), remoteFile, cancellation)) {
        kokoro_ane::writeFileAtomically(lock, local, *body);
        // Integer division rounds the logged size down: 2047 bytes show as 1 KB.
        logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
        return local;
    }
    // Shared by the two exits below. It reports the voice as the caller wrote it, not the
    // sanitized name.
    const auto notFound = [&] { return KokoroAneError::voiceNotFound(voice, variant, variant.knownVoices()); };
    if (variant.useVoicesSubdir())
        throw notFound();
    // Reached only by variants that keep voices directly in their folder. The JSON is requested
    // from "voices/" at the top of the repository, without the sub-path used for the binary file.
    const auto converted = fetchJSONVoice(name, repo.remotePath(), cancellation);
    if (!converted)
        throw notFound();
    // Stored under the same ".bin" path that the binary download would have used, so the next call
    // finds it in the cache and neither fetches nor converts again.
    kokoro_ane::writeFileAtomically(lock, local, converted->binary);
    logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                  std::to_string(converted->jsonBytes / 1024) + " KB \u2192 " +
                  std::to_string(converted->binary.size() / 1024) + " KB)");
    return local;
}

} // namespace sonvale
