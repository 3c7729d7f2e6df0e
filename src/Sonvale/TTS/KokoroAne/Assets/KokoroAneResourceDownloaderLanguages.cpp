// The asset files of the Mandarin and Japanese front ends, kept inside the language's repository folder:
// the pinyin tables and the optional jieba HMM tables in "g2p", the optional g2pW side files in "g2pw",
// and the Japanese dictionary in "g2p".
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/LeftoverRemoval.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "platform/core/Error.hpp"

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using Constants = KokoroAneConstants;

bool isLanguageFilePresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// One file fetched from `<remoteSubdir>/<name>` of the Kokoro repository and written atomically, under the
// store lock of the language folder `repoDirectory`; a copy that another process wrote meanwhile is kept.
void fetchInto(const fs::path &repoDirectory, const fs::path &target, std::string_view name,
               std::string_view remoteSubdir, const std::string &description,
               const platform::CancellationToken &cancellation) {
    const ModelStoreLock lock(repoDirectory, cancellation);
    if (isLanguageFilePresent(target))
        return;
    lock.requireLocked();
    const std::string address = KokoroAneResourceDownloader::fileAddress(
        Constants::g2pRemoteRepo(), std::string(remoteSubdir) + "/" + std::string(name));
    const std::string body = KokoroAneResourceDownloader::fetchDirect(description, address, cancellation);
    kokoro_ane::writeFileAtomically(lock, target, body);
    KokoroAneResourceDownloader::logger().info("Cached " + std::string(name) + " (" +
                                               std::to_string(body.size() / 1024) + " KB)");
}

bool isWholeJapaneseAsset(const std::string &name, const fs::path &file) {
    try {
        JapaneseMecabDictionary::validateAsset(name, file);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Where earlier releases set a rejected dictionary file aside while its replacement was fetched (see
// FolderSetAside); a run of theirs killed meanwhile left it there.
fs::path japaneseSetAsidePlace(const fs::path &file) {
    return file.parent_path() / ("." + file.filename().string() + ".set-aside");
}

// Whether `entry` is something a replacement of a dictionary file leaves beside it while it runs: a
// temporary file ("." + name + "." + …), or, from earlier releases, the rejected copy set aside or the copy
// being deleted.
bool isJapaneseReplacementLeftover(const fs::path &entry) {
    const std::string entryName = entry.filename().string();
    for (const std::string &name : Constants::japaneseG2PFiles())
        if (entryName.starts_with("." + name + "."))
            return true;
    return false;
}

// Every file is there and passes its check, whatever a replacement left beside it.
bool japaneseDictionaryIsWhole(const fs::path &target) {
    for (const std::string &name : Constants::japaneseG2PFiles())
        if (!isWholeJapaneseAsset(name, target / name))
            return false;
    return true;
}

// Whether a file of the dictionary is neither in its place nor waiting aside: only the hub can bring it.
bool japaneseFileIsMissing(const fs::path &target) {
    for (const std::string &name : Constants::japaneseG2PFiles())
        if (!isLanguageFilePresent(target / name) && !isLanguageFilePresent(japaneseSetAsidePlace(target / name)))
            return true;
    return false;
}

// Every file is there and passes its check, and no replacement left anything beside it.
bool japaneseDictionaryIsSettled(const fs::path &target) {
    if (!japaneseDictionaryIsWhole(target))
        return false;
    std::error_code error;
    for (fs::directory_iterator entry(target, error), end; !error && entry != end; entry.increment(error))
        if (isJapaneseReplacementLeftover(entry->path()))
            return false;
    return !error;
}

// Removes the rejected copy of a dictionary file whose replacement is in place; false when it cannot.
bool removeReplacedCopy(const fs::path &aside) {
    std::error_code error;
    fs::remove(aside, error);
    if (error) {
        reportUnremovedLeftover(KokoroAneResourceDownloader::logger(), aside, error);
        return false;
    }
    KokoroAneResourceDownloader::logger().info("Removed " + aside.string() + ": its replacement is in place");
    return true;
}

// What a replacement killed midway left of `file`: a part-fetched temporary file, and (from earlier
// releases) the rejected copy waiting aside. The new copy comes into its place whole, by one rename: when
// it is there, the rejected one goes; otherwise the rejected one comes back, to be checked and fetched
// again. A rejected copy that cannot be removed stays aside: it never takes a whole copy's place. The
// caller holds the store lock.
void settleInterruptedReplacement(const std::string &name, const fs::path &file) {
    const fs::path aside = japaneseSetAsidePlace(file);
    const bool replaced = isLanguageFilePresent(aside) && isWholeJapaneseAsset(name, file);
    if (!replaced || removeReplacedCopy(aside))
        FolderSetAside::recover(file);
    AssetDownloader::removeLeftoverTemporaryFiles(file, KokoroAneResourceDownloader::logger());
}

// The first file of the dictionary that is there but fails its check, with what is wrong with it.
std::optional<std::pair<fs::path, std::exception_ptr>> firstRejectedJapaneseFile(const fs::path &target) {
    for (const std::string &name : Constants::japaneseG2PFiles()) {
        const fs::path file = target / name;
        if (!isLanguageFilePresent(file))
            continue;
        try {
            JapaneseMecabDictionary::validateAsset(name, file);
        } catch (const std::exception &) {
            return std::pair{file, std::current_exception()};
        }
    }
    return std::nullopt;
}

// A rejected file that cannot be replaced (the store cannot be written, or the hub cannot be asked) fails
// the load, naming the file and saying what is wrong with it; the file stays for a run that can replace it.
[[noreturn]] void failUnreplaceable(const fs::path &file, const std::exception_ptr &rejection,
                                    const std::string &cause) {
    KokoroAneResourceDownloader::logger().warning("Cannot replace " + file.string() + ": " + cause);
    throw DownloadError::loadFailed(file.string(), rejection);
}

// Fetches a file of the dictionary into a temporary file beside its place, made once the hub answers with
// success, and renames it over `file` (through the store's folder rename, like every replacement): a
// rejected copy stays in place, untouched, until a whole new one takes its place, so an outage, a store
// that cannot be written or a killed run never leave the dictionary with less than it had.
void fetchJapaneseFile(const std::string &name, const fs::path &file, bool replacing,
                       const platform::CancellationToken &cancellation) {
    AssetDownloader::Descriptor descriptor;
    descriptor.description = "Japanese G2P asset " + name;
    descriptor.remoteURL = KokoroAneResourceDownloader::fileAddress(
        Constants::g2pRemoteRepo(), std::string(Constants::japaneseG2PRemoteSubdir) + "/" + name);
    descriptor.destinationURL = file;
    descriptor.skipIfExists = !replacing;
    descriptor.transferMode = AssetDownloader::TransferMode::file([](const fs::path &temporary, const fs::path &to) {
        std::error_code error;
        FolderSetAside::renameFolder(temporary, to, error);
        if (error)
            throw fs::filesystem_error("Cannot put the new copy in place", temporary, to, error);
    });
    AssetDownloader::ensure(descriptor, HFClient::session(), KokoroAneResourceDownloader::logger(), cancellation);
}

std::string downloadingLine(const std::string &what, std::string_view name, std::string_view remoteSubdir) {
    return "Downloading " + what + " '" + std::string(name) + "' from " + Constants::g2pRemoteRepo() + "/" +
           std::string(remoteSubdir) + "/...";
}

} // namespace

fs::path KokoroAneResourceDownloader::ensureMandarinG2P(const fs::path &repoDirectory, const DownloadProgressHandler &,
                                                        const platform::CancellationToken &cancellation) {
    const fs::path target = repoDirectory / Constants::g2pSubdir;
    fs::create_directories(target);
    for (const std::string_view name : {Constants::g2pPinyinPhrasesFile, Constants::g2pPinyinSingleFile}) {
        if (isLanguageFilePresent(target / name))
            continue;
        logger().info(downloadingLine("Mandarin G2P asset", name, Constants::g2pRemoteSubdir));
        fetchInto(repoDirectory, target / name, name, Constants::g2pRemoteSubdir,
                  "Mandarin G2P asset " + std::string(name), cancellation);
    }
    return target;
}

std::optional<fs::path>
KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const fs::path &repoDirectory,
                                                    const platform::CancellationToken &cancellation) {
    const fs::path target = repoDirectory / Constants::g2pSubdir;
    try {
        fs::create_directories(target);
    } catch (const std::exception &error) {
        logger().warning(std::string("Could not create jieba HMM cache dir: ") + error.what());
        return std::nullopt;
    }
    for (const std::string_view name :
         {Constants::jiebaHmmStartFile, Constants::jiebaHmmTransFile, Constants::jiebaHmmEmitFile}) {
        if (isLanguageFilePresent(target / name))
            continue;
        logger().info(downloadingLine("jieba HMM asset", name, Constants::g2pRemoteSubdir));
        try {
            fetchInto(repoDirectory, target / name, name, Constants::g2pRemoteSubdir,
                      "jieba HMM asset " + std::string(name), cancellation);
        } catch (const platform::CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            logger().warning("Jieba HMM asset '" + std::string(name) + "' unavailable (" + error.what() +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return target;
}

std::optional<fs::path>
KokoroAneResourceDownloader::ensureMandarinG2pw(const fs::path &repoDirectory,
                                                const platform::CancellationToken &cancellation) {
    const fs::path target = repoDirectory / Constants::g2pwSubdir;
    try {
        fs::create_directories(target);
    } catch (const std::exception &error) {
        logger().info(std::string("g2pW assets unavailable (could not create cache dir: ") + error.what() + ")");
        return std::nullopt;
    }
    for (const std::string_view name : {Constants::g2pwVocabFile, Constants::g2pwPolyphonicCharsFile}) {
        if (isLanguageFilePresent(target / name))
            continue;
        try {
            fetchInto(repoDirectory, target / name, name, Constants::g2pwRemoteSubdir,
                      "Mandarin g2pW asset " + std::string(name), cancellation);
        } catch (const platform::CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            logger().info("g2pW asset '" + std::string(name) + "' unavailable (" + error.what() +
                          ") \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const fs::path bundle = target / Constants::g2pwModelBundle;
    if (!isLanguageFilePresent(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return target;
}

fs::path KokoroAneResourceDownloader::ensureJapaneseG2P(const fs::path &repoDirectory,
                                                        const platform::CancellationToken &cancellation) {
    const fs::path target = repoDirectory / Constants::g2pSubdir;
    // A whole dictionary with nothing left beside it is read as it is: nothing to write, so no lock (the
    // store may be provisioned read-only).
    if (japaneseDictionaryIsSettled(target))
        return target;
    // Replacements take the store's lock of the language's folder, and settle first what a killed one left.
    const ModelStoreLock lock(repoDirectory, cancellation, ModelStoreLock::Purpose::load);
    // Where the lock file cannot be made, what a killed replacement left beside a whole dictionary waits
    // for a run that may write the store; the dictionary is read as it is.
    if (!lock.isLocked() && japaneseDictionaryIsWhole(target))
        return target;
    // Settling and checking again is a load; only a file that nothing can put back is a download.
    const bool fileIsMissing = japaneseFileIsMissing(target);
    try {
        lock.requireLocked(fileIsMissing ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    } catch (const std::exception &failure) {
        const auto rejected = fileIsMissing ? std::nullopt : firstRejectedJapaneseFile(target);
        if (!rejected)
            throw;
        failUnreplaceable(rejected->first, rejected->second, failure.what());
    }
    for (const std::string &name : Constants::japaneseG2PFiles())
        settleInterruptedReplacement(name, target / name);
    for (const std::string &name : Constants::japaneseG2PFiles()) {
        const fs::path file = target / name;
        std::exception_ptr rejection;
        if (isLanguageFilePresent(file)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, file);
                continue;
            } catch (const std::exception &error) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + error.what() +
                                 "); re-downloading");
                rejection = std::current_exception();
            }
        }
        logger().info(downloadingLine("Japanese G2P asset", name, Constants::japaneseG2PRemoteSubdir));
        try {
            fetchJapaneseFile(name, file, rejection != nullptr, cancellation);
        } catch (...) {
            const auto failure = std::current_exception();
            if (!rejection || RetryPolicy::isCancellation(failure))
                throw;
            failUnreplaceable(file, rejection, platform::describe(failure));
        }
    }
    return target;
}

} // namespace sonvale
