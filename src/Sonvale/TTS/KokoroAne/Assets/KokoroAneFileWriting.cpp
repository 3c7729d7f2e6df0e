/*
 * Puts files into the store in a fixed order: check the lock, clear what killed writes left, then
 * hand the bytes to the asset downloader's data writer. rewriteFileAtomically wraps that path and,
 * when it throws, compares the file on disk with the wanted bytes to decide whether the failure
 * still matters.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/LeftoverRemoval.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "platform/core/WholeFile.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <exception>
#include <string>
#include <system_error>

namespace sonvale::kokoro_ane {

namespace fs = std::filesystem;

namespace {

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
constexpr std::size_t kPartialWriteUuidLength = 36;

// Whether `entry` is name + ".partial-" + a UUID: the temporary file of a write of `file` by an earlier
// release.
bool isEarlierPartialWriteOf(const fs::path &file, const std::string &entry) {
    const std::string prefix = file.filename().string() + ".partial-";
    // With the length fixed first, the range checked below is exactly 36 characters. For "a.json"
    // the prefix has 15, so only an entry of 51 characters goes on.
    if (entry.size() != prefix.size() + kPartialWriteUuidLength || !entry.starts_with(prefix))
        return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0 || c == '-'; });
}

bool holdsBytes(const fs::path &file, const std::string &bytes) {
    try {
        return ::platform::readWholeFile(file, bytes.size()) == bytes;
    } catch (const std::exception &) {
        // An unreadable file counts as different, so the caller rethrows the error of the write
        // and not this one.
        return false;
    }
}

} // namespace

void removeInterruptedWrites(const fs::path &file) {
    const AppLogger &logger = KokoroAneResourceDownloader::logger();
    AssetDownloader::removeLeftoverTemporaryFiles(file, logger);
    std::error_code error;
    for (fs::directory_iterator entry(file.parent_path(), error), end; !error && entry != end; entry.increment(error)) {
        if (!isEarlierPartialWriteOf(file, entry->path().filename().string()))
            continue;
        // Kept apart from `error`, which ends the loop: an entry that cannot be removed is
        // reported and the next one is still tried.
        std::error_code removal;
        fs::remove(entry->path(), removal);
        if (removal)
            reportUnremovedLeftover(logger, entry->path(), removal);
        else
            logger.info("Removed " + entry->path().string() + ", left by a write that was interrupted");
    }
}

void writeFileAtomically(const ModelStoreLock &lock, const fs::path &file, const std::string &bytes) {
    // Comes before the clean-up, because removing leftovers already changes the folder.
    lock.requireLocked();
    removeInterruptedWrites(file);
    AssetDownloader::defaultDataWriter()(bytes, file);
}

void rewriteFileAtomically(const ModelStoreLock &lock, const fs::path &file, const std::string &bytes) {
    try {
        writeFileAtomically(lock, file, bytes);
    } catch (const std::exception &) {
        if (!holdsBytes(file, bytes))
            throw;
    }
}

} // namespace sonvale::kokoro_ane
