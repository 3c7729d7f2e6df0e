#include "Sonvale/Shared/Download/ReleaseIdentity.hpp"

#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

// The entry's kind and identity and, for anything but a folder, its size and time of its last change (a
// folder changes with every entry that comes or goes, and its entries are judged one by one); empty when
// it cannot be read.
std::string statusOf(const fs::path &path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    std::string item =
        std::to_string(status.st_mode) + " " + std::to_string(status.st_dev) + " " + std::to_string(status.st_ino);
    if (S_ISDIR(status.st_mode))
        return item;
    for (const auto value : {static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
                             static_cast<long long>(status.st_mtim.tv_nsec)})
        item += " " + std::to_string(value);
    return item;
}

bool isRefusedListing(const std::error_code &error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool isOutsideTheRelease(const fs::path &folder, const fs::path &entry) {
    return ModelCache::isDownloadTemporary(entry.filename().string()) ||
           (entry.parent_path() == folder && StagedRelease::isOutsideTheRelease(entry));
}

} // namespace

ReleaseIdentity ReleaseIdentity::of(const fs::path &folder) {
    ReleaseIdentity identity;
    identity.beingReplaced_ = FolderSetAside::waitsAside(folder) || StagedRelease::isUnsettled(folder);
    identity.entries_[""] = statusOf(folder);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return identity;
    identity.listBelow(folder, folder);
    return identity;
}

void ReleaseIdentity::listBelow(const fs::path &folder, const fs::path &directory) {
    std::error_code error;
    fs::directory_iterator entry(directory, error);
    if (error && isRefusedListing(error)) {
        if (directory == folder)
            throw fs::filesystem_error("Cannot list the model folder", folder, error);
        // What the reader may not list, it cannot read either.
        return;
    }
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        if (!isOutsideTheRelease(folder, entry->path()))
            add(folder, entry->path());
    }
    // A folder that changes while it is listed may fail to list: the release is not known whole then.
    if (error)
        beingReplaced_ = true;
}

void ReleaseIdentity::add(const fs::path &folder, const fs::path &entry) {
    entries_[entry.lexically_relative(folder).generic_string()] = statusOf(entry);
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(entry, error)))
        listBelow(folder, entry);
}

bool ReleaseIdentity::isHeldUnchangedIn(const ReleaseIdentity &later) const {
    if (beingReplaced_ || later.beingReplaced_)
        return false;
    for (const auto &[path, status] : entries_) {
        const auto found = later.entries_.find(path);
        if (found == later.entries_.end() || found->second != status)
            return false;
    }
    return entries_.count(ModelCache::kRevisionMarker) || !later.entries_.count(ModelCache::kRevisionMarker);
}

} // namespace sonvale
