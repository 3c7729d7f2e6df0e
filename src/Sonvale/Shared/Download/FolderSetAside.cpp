#include "Sonvale/Shared/Download/FolderSetAside.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"

#include <exception>
#include <mutex>
#include <set>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

const AppLogger &setAsideLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

bool entryExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// remove_all looks at the entry itself: a link goes, its target stays.
bool removeLogging(const fs::path &path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        setAsideLogger().warning("Cannot remove " + path.string() + ": " + error.message());
        return false;
    }
    return true;
}

// The places that folders of this process wait in: a repair inside another repair of the same folder
// sets the new copy aside in a second place, never over the first.
std::mutex heldMutex;
std::set<fs::path> heldPlaces;

fs::path reservedPlaceBeside(const fs::path &folder) {
    const fs::path base = folder.parent_path() / ("." + folder.filename().string() + ".set-aside");
    const std::lock_guard lock(heldMutex);
    fs::path place = base;
    for (int n = 2; heldPlaces.count(place); ++n)
        place = base.string() + "-" + std::to_string(n);
    heldPlaces.insert(place);
    return place;
}

void releasePlace(const fs::path &place) {
    const std::lock_guard lock(heldMutex);
    heldPlaces.erase(place);
}

std::mutex folderRenameMutex;
FolderSetAside::FolderRename folderRename;

} // namespace

void FolderSetAside::renameFoldersWith(FolderRename rename) {
    const std::lock_guard lock(folderRenameMutex);
    folderRename = std::move(rename);
}

void FolderSetAside::renameFolder(const fs::path &from, const fs::path &to, std::error_code &error) {
    FolderRename rename;
    {
        const std::lock_guard lock(folderRenameMutex);
        rename = folderRename;
    }
    error.clear();
    if (rename)
        rename(from, to, error);
    else
        fs::rename(from, to, error);
}

FolderSetAside::FolderSetAside(fs::path folder) : folder_(std::move(folder)) {
    if (!entryExists(folder_))
        return;
    aside_ = reservedPlaceBeside(folder_);
    // What waits there was left by an interrupted repair of an earlier run.
    if (!removeLogging(aside_)) {
        failure_ = std::make_error_code(std::errc::directory_not_empty);
        releasePlace(aside_);
        return;
    }
    std::error_code error;
    renameFolder(folder_, aside_, error);
    if (error) {
        // Nothing is deleted then: the caller downloads beside it, or over it file by file.
        setAsideLogger().warning("Cannot set aside " + folder_.string() +
                                 " before downloading it again: " + error.message());
        failure_ = error;
        releasePlace(aside_);
        return;
    }
    holding_ = true;
    setAsideLogger().info("Set aside " + folder_.string() + " until it is downloaded again");
}

void FolderSetAside::requireSetAside() const {
    if (failure_)
        throw DownloadError::downloadFailed(
            folder_.string(),
            std::make_exception_ptr(std::system_error(failure_, "it cannot be moved aside to be downloaded again")));
}

FolderSetAside::~FolderSetAside() {
    restore();
}

void FolderSetAside::discard() noexcept {
    if (holding_ && deleteAside())
        setAsideLogger().info("Successfully deleted corrupted cache at " + folder_.string());
}

void FolderSetAside::discardReplaced() noexcept {
    if (holding_)
        deleteAside();
}

bool FolderSetAside::deleteAside() noexcept {
    holding_ = false;
    const bool deleted = removeLogging(aside_);
    releasePlace(aside_);
    return deleted;
}

void FolderSetAside::restore() noexcept {
    if (!holding_)
        return;
    holding_ = false;
    std::error_code error;
    if (removeLogging(folder_))
        renameFolder(aside_, folder_, error);
    else
        error = std::make_error_code(std::errc::directory_not_empty);
    releasePlace(aside_);
    if (error)
        setAsideLogger().warning("Cannot put back " + folder_.string() + " (kept at " + aside_.string() +
                                 "): " + error.message());
    else
        setAsideLogger().warning("Kept " + folder_.string() + " as it was: it could not be downloaded again");
}

} // namespace sonvale
