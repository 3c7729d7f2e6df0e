#include "Sonvale/Shared/Download/ReleaseIdentity.hpp"

#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include <sys/stat.h>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

// The entry's kind, identity, size and time of its last change; empty when it cannot be read.
std::string statusOf(const fs::path &path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    std::string item;
    for (const auto value :
         {static_cast<long long>(status.st_mode), static_cast<long long>(status.st_dev),
          static_cast<long long>(status.st_ino), static_cast<long long>(status.st_size),
          static_cast<long long>(status.st_mtim.tv_sec), static_cast<long long>(status.st_mtim.tv_nsec)})
        item += std::to_string(value) + " ";
    return item;
}

} // namespace

ReleaseIdentity ReleaseIdentity::of(const fs::path &folder) {
    ReleaseIdentity identity;
    identity.beingReplaced_ = FolderSetAside::waitsAside(folder) || StagedRelease::isUnsettled(folder);
    identity.entries_[""] = statusOf(folder);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return identity;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry.depth() == 0 && StagedRelease::isOutsideTheRelease(entry->path())) {
            entry.disable_recursion_pending();
            continue;
        }
        identity.entries_[entry->path().lexically_relative(folder).generic_string()] = statusOf(entry->path());
    }
    // A folder that changes while it is listed may fail to list: the release is not known whole then.
    if (error)
        identity.beingReplaced_ = true;
    return identity;
}

} // namespace sonvale
