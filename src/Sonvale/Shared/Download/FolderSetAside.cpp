#include "Sonvale/Shared/Download/FolderSetAside.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/LeftoverRemoval.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
        reportUnremovedLeftover(setAsideLogger(), path, error);
        return false;
    }
    return true;
}

// The places that folders of this process wait in: a repair inside another repair of the same folder
// sets the new copy aside in a second place, never over the first.
std::mutex heldMutex;
std::set<fs::path> heldPlaces;

fs::path firstPlaceBeside(const fs::path &folder) {
    return folder.parent_path() / ("." + folder.filename().string() + ".set-aside");
}

// Where a copy goes to be deleted: renamed there first, so that a run killed while deleting it leaves
// nothing under a name that recovery would take for a whole copy.
fs::path deletingPlaceBeside(const fs::path &folder) {
    return folder.parent_path() / ("." + folder.filename().string() + ".deleting");
}

fs::path reservedPlaceBeside(const fs::path &folder) {
    const fs::path base = firstPlaceBeside(folder);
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

bool isHeld(const fs::path &place) {
    const std::lock_guard lock(heldMutex);
    return heldPlaces.count(place) > 0;
}

// The set-aside places beside `folder` that hold something this process does not hold, the latest
// first: a copy set aside inside a repair of the same folder (".set-aside-2") goes back before the copy
// the outer repair set aside, which ends in place.
std::vector<fs::path> leftoverPlacesBeside(const fs::path &folder) {
    const std::string base = firstPlaceBeside(folder).filename().string();
    std::vector<std::pair<long, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        long order = 0;
        if (name == base) {
            order = 1;
        } else if (name.size() > base.size() + 1 && name.compare(0, base.size() + 1, base + "-") == 0) {
            const std::string digits = name.substr(base.size() + 1);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                digits.size() > 9)
                continue;
            order = std::stol(digits);
        } else {
            continue;
        }
        if (!isHeld(entry->path()))
            found.emplace_back(order, entry->path());
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<fs::path> places;
    for (auto &place : found)
        places.push_back(std::move(place.second));
    return places;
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

namespace {

// Deletes `doomed` by way of the deleting place beside `folder`; false when it could not (logged).
bool deleteBeside(const fs::path &folder, const fs::path &doomed) {
    const fs::path deleting = deletingPlaceBeside(folder);
    if (!removeLogging(deleting))
        return false;
    std::error_code error;
    FolderSetAside::renameFolder(doomed, deleting, error);
    if (error) {
        setAsideLogger().warning("Cannot move " + doomed.string() + " away to delete it: " + error.message());
        return removeLogging(doomed);
    }
    return removeLogging(deleting);
}

// Puts the copy waiting at `aside` back in the place of `folder`, whose content is moved away and deleted;
// the failure, when it could not.
std::error_code putBack(const fs::path &folder, const fs::path &aside) {
    const fs::path deleting = deletingPlaceBeside(folder);
    std::error_code error;
    if (entryExists(folder)) {
        if (!removeLogging(deleting))
            return std::make_error_code(std::errc::directory_not_empty);
        FolderSetAside::renameFolder(folder, deleting, error);
        if (error) {
            setAsideLogger().warning("Cannot put back " + folder.string() + " (kept at " + aside.string() +
                                     "): " + error.message());
            return error;
        }
    }
    FolderSetAside::renameFolder(aside, folder, error);
    if (error) {
        setAsideLogger().warning("Cannot put back " + folder.string() + " (kept at " + aside.string() +
                                 "): " + error.message());
        return error;
    }
    removeLogging(deleting);
    setAsideLogger().warning("Put back " + folder.string() +
                             " as it was: the run that replaced it ended before the new copy was whole");
    return {};
}

} // namespace

std::error_code FolderSetAside::recover(const fs::path &folder) noexcept {
    std::error_code first;
    try {
        removeLogging(deletingPlaceBeside(folder));
        for (const auto &aside : leftoverPlacesBeside(folder)) {
            const std::error_code failure = putBack(folder, aside);
            if (!first)
                first = failure;
        }
    } catch (const std::system_error &failure) {
        setAsideLogger().warning("Cannot recover " + folder.string() + ": " + failure.what());
        first = failure.code();
    } catch (const std::exception &failure) {
        setAsideLogger().warning("Cannot recover " + folder.string() + ": " + failure.what());
        first = std::make_error_code(std::errc::io_error);
    }
    return first;
}

bool FolderSetAside::waitsAside(const fs::path &folder) {
    return !leftoverPlacesBeside(folder).empty();
}

FolderSetAside::FolderSetAside(fs::path folder) : folder_(std::move(folder)) {
    recover(folder_);
    if (!entryExists(folder_))
        return;
    aside_ = reservedPlaceBeside(folder_);
    // What waits there now could not be put back: it may be the last whole copy, and is never replaced.
    if (entryExists(aside_)) {
        setAsideLogger().warning("Cannot set aside " + folder_.string() +
                                 " before downloading it again: " + aside_.string() + " is in the way");
        failure_ = std::make_error_code(std::errc::directory_not_empty);
        releasePlace(aside_);
        return;
    }
    std::error_code error;
    renameFolder(folder_, aside_, error);
    if (error) {
        failure_ = error;
        releasePlace(aside_);
        // Nothing is deleted then: the caller downloads beside it, or over it file by file. A store that
        // refuses writes takes no download either, and its caller says so.
        if (storeRefusal())
            setAsideLogger().info("Cannot set aside " + folder_.string() + ": " + error.message());
        else
            setAsideLogger().warning("Cannot set aside " + folder_.string() +
                                     " before downloading it again: " + error.message());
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

std::optional<std::string> FolderSetAside::storeRefusal() const {
    if (!failure_)
        return std::nullopt;
    return storeWriteRefusal(std::make_exception_ptr(
        std::system_error(failure_, "Cannot set aside " + folder_.string() + " to replace it")));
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
    const bool deleted = deleteBeside(folder_, aside_);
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
