// The lexicon caches and the shared grapheme-to-phoneme models of the Kokoro front ends, all kept in the
// folder "kokoro" of the models root.
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include <algorithm>
#include <string>

namespace sonvale {

namespace {

namespace fs = std::filesystem;

// The same name serves as the local file name and as the path below the repository's root, so the
// two cannot differ.
constexpr std::string_view kUSLexiconFile = "us_lexicon_cache.json";

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present. The contents are not checked.
bool isG2PFilePresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

fs::path kokoroFolder(const fs::path &root) {
    return ModelHub::repositoryFolder(Repo::kokoro, root);
}

// Tests presence only. A bundle that has "coremldata.bin" but lacks "weights/weight.bin" counts as
// incomplete, which makes ensureMultilingualG2PAssets fetch it again.
bool isCompleteBundle(const fs::path &bundle) {
    const auto &files = KokoroAneResourceDownloader::compiledBundleFiles;
    return std::all_of(files.begin(), files.end(),
                       [&](std::string_view file) { return isG2PFilePresent(bundle / fs::path(file)); });
}

} // namespace

fs::path KokoroAneResourceDownloader::ensureLexiconCache(const std::string &fileName,
                                                         const std::optional<fs::path> &directory,
                                                         const platform::CancellationToken &cancellation) {
    const fs::path folder = kokoroFolder(modelsRoot(directory));
    fs::create_directories(folder);
    const fs::path local = folder / fileName;
    // Tested before the lock is taken, so a cached lexicon needs neither the lock nor the network.
    if (isG2PFilePresent(local))
        return local;
    // Written under the store lock of the folder, as the hub's downloads into it are.
    const ModelStoreLock lock(folder, cancellation);
    // Constructing the lock can leave it not held; this call turns that into an exception before
    // anything is fetched.
    lock.requireLocked();
    AssetDownloader::Descriptor descriptor;
    descriptor.description = fileName;
    // The address is built from Repo::kokoroAne although the file is stored in the folder of
    // Repo::kokoro, which the grapheme-to-phoneme models share.
    descriptor.remoteURL = fileAddress(Repo(Repo::kokoroAne).remotePath(), fileName);
    descriptor.destinationURL = local;
    // Another process may have written the file between the test above and the moment the lock was
    // obtained; that copy is then kept.
    descriptor.skipIfExists = true;
    // The callback holds the lock by reference, so it must not run after this function returns.
    // Passing the lock on ties the write to the lock held here.
    descriptor.transferMode =
        AssetDownloader::TransferMode::data([&lock](const std::string &bytes, const fs::path &file) {
            kokoro_ane::writeFileAtomically(lock, file, bytes);
        });
    return AssetDownloader::ensure(descriptor, HFClient::session(), logger(), cancellation);
}

std::optional<fs::path>
KokoroAneResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path> &directory,
                                                  const platform::CancellationToken &cancellation) {
    try {
        // Callers get the folder, not the file, hence the parent of the returned path.
        return ensureLexiconCache(std::string(kUSLexiconFile), directory, cancellation).parent_path();
    } catch (const platform::CancellationError &) {
        // Must stand before the general handler: a cancelled run has to end here, not carry on as
        // if the lexicon were merely unavailable.
        throw;
    } catch (const std::exception &error) {
        logger().warning(std::string("English lexicon cache unavailable (") + error.what() +
                         ") \u2014 falling back to BART G2P only");
    }
    return std::nullopt;
}

void KokoroAneResourceDownloader::ensureG2PAssets(const std::optional<fs::path> &directory,
                                                  const DownloadProgressHandler &progressHandler,
                                                  const platform::CancellationToken &cancellation) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = kokoroFolder(root);
    const auto &names = ModelNames::G2P::requiredModels();
    // One absent name is enough to start the download below; when all are there, neither the log
    // nor the progress handler hears anything.
    if (std::all_of(names.begin(), names.end(),
                    [&](const std::string &name) { return isG2PFilePresent(folder / name); }))
        return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    // Takes the models root, not the kokoro folder, unlike downloadSubdirectory below, which is
    // given the folder that is to hold the bundle.
    ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                       progressHandler, nullptr, cancellation);
}

void KokoroAneResourceDownloader::ensureMultilingualG2PAssets(const std::optional<fs::path> &directory,
                                                              const DownloadProgressHandler &progressHandler,
                                                              const platform::CancellationToken &cancellation) {
    const fs::path folder = kokoroFolder(modelsRoot(directory));
    // The name set is ordered, so the decoder comes before the encoder.
    for (const auto &name : ModelNames::MultilingualG2P::requiredModels()) {
        // Each bundle is judged by itself, so one completed before a later download failed is
        // passed over on the next call.
        if (isCompleteBundle(folder / name))
            continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        ModelHub::downloadSubdirectory(Repo::kokoro, name, folder, DownloadConfig::defaultConfig(), progressHandler, {},
                                       nullptr, cancellation);
    }
}

} // namespace sonvale
