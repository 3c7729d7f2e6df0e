/*
 * Each ensure method works out a folder under a models root, tests the needed files by name, and
 * calls the network only when something is absent, so a repeated call with a full cache costs a
 * few file lookups. Whole model sets go through ModelHub::download and the single lexicon file
 * through AssetDownloader, both wrapped in the same guard so that their failures surface as one
 * error type. The bucket step starts from the engine folder that the default-model step returns
 * and climbs back to the root from it. No state is kept between calls except the logger.
 */
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

constexpr const char *lexiconFileName = "us_lexicon_cache.json";

// Built on the first call, and the language makes that first construction thread-safe.
const AppLogger &styleTTS2ResourceDownloaderLogger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

// The non-throwing overload is used, so a path that cannot be examined, for instance for lack of
// permission, counts as absent and leads to a download attempt instead of a filesystem exception.
bool isPresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

template <typename Names> bool allPresent(const fs::path &folder, const Names &names) {
    return std::all_of(names.begin(), names.end(), [&](const auto &name) { return isPresent(folder / name); });
}

// Runs a transfer; its failure becomes downloadFailed with `prefix` before the description, while a
// cancellation passes through.
void downloading(const std::string &prefix, const std::function<void()> &transfer) {
    guardTtsDownload(
        transfer, [&](const std::string &description) { throw StyleTTS2Error::downloadFailed(prefix + description); });
}

// Compares the file system entries, not the spelling, so a relative path or a symbolic link to the
// same folder matches. A path that does not exist sets the error and gives false, which costs the
// caller at most one extra presence check.
bool sameFolder(const fs::path &a, const fs::path &b) {
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    return !error && same;
}

} // namespace

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(root))
        fs::create_directories(root);
    return root;
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path> &directory,
                                                          const DownloadProgressHandler &progressHandler,
                                                          const platform::CancellationToken &cancellation) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path folder = ModelHub::repositoryFolder(Repo::styletts2, root);
    // A single absent name is enough to call the hub for the repository.
    if (allPresent(folder, ModelNames::StyleTTS2::requiredModels())) {
        styleTTS2ResourceDownloaderLogger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    styleTTS2ResourceDownloaderLogger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    downloading("", [&] {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           nullptr, cancellation);
    });
    return folder;
}

// The hub needs the root, so it is derived from the engine folder. A trailing separator leaves an
// empty filename and takes one more step up: "/m/styletts2/" goes to "/m/styletts2" and then "/m",
// while "/m/styletts2" reaches "/m" at once.
void StyleTTS2ResourceDownloader::ensureBucket(int tokens, const fs::path &engineFolder,
                                               const platform::CancellationToken &cancellation) {
    const auto names = ModelNames::StyleTTS2::bucketModels(tokens);
    // An unsupported size shows up as an empty name list. Without this throw the count below would
    // be 0 and the method would return as if the bucket were there.
    if (names.empty())
        throw StyleTTS2Error::noBucketAvailable(tokens);
    const auto missing = std::count_if(names.begin(), names.end(),
                                       [&](const std::string &name) { return !isPresent(engineFolder / name); });
    if (missing == 0)
        return;
    const std::string size = std::to_string(tokens);
    styleTTS2ResourceDownloaderLogger().info("Fetching StyleTTS2 bucket T=" + size + " (" + std::to_string(missing) + " bundles)");
    // The engine folder is always <root>/styletts2: the hub writes into the root's repository folder.
    const fs::path root =
        engineFolder.filename().empty() ? engineFolder.parent_path().parent_path() : engineFolder.parent_path();
    // The size selects the hub variant, so 128 tokens request "t128", and it also leads the error
    // text.
    downloading("bucket T=" + size + " \u2014 ", [&] {
        ModelHub::download(Repo::styletts2, root, "t" + size, {}, DownloadConfig::defaultConfig(), {}, nullptr,
                           cancellation);
    });
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path> &directory,
                                                  const DownloadProgressHandler &progressHandler,
                                                  const platform::CancellationToken &cancellation) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    if (allPresent(ModelHub::repositoryFolder(Repo::kokoro, root), ModelNames::G2P::requiredModels()))
        return;
    styleTTS2ResourceDownloaderLogger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    downloading("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler, nullptr, cancellation);
    });
}

void StyleTTS2ResourceDownloader::ensureSharedG2PAssets(const std::optional<fs::path> &directory,
                                                        const platform::CancellationToken &cancellation) {
    ensureG2PAssets(directory, {}, cancellation);
    // Without a caller's folder the first call has already filled the default root, and the
    // comparison avoids checking the same folder twice.
    if (directory && !sameFolder(*directory, defaultCacheRoot()))
        ensureG2PAssets(std::nullopt, {}, cancellation);
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache(const platform::CancellationToken &cancellation) {
    const fs::path folder = ModelHub::repositoryFolder(Repo::kokoro, defaultCacheRoot());
    // Creating the folder comes before the presence test, so the returned path exists on both ways
    // out.
    fs::create_directories(folder);
    const fs::path file = folder / lexiconFileName;
    if (isPresent(file))
        return folder;
    downloading(std::string(lexiconFileName) + ": ", [&] {
        AssetDownloader::Descriptor descriptor;
        descriptor.description = lexiconFileName;
        descriptor.remoteURL = ModelRegistry::resolveModel(Repo(Repo::kokoro).remotePath(), lexiconFileName, "main");
        descriptor.destinationURL = file;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::TransferMode::data();
        AssetDownloader::ensure(descriptor, HFClient::session(), styleTTS2ResourceDownloaderLogger(), cancellation);
    });
    return folder;
}

} // namespace sonvale
