/*
 * Decides from traces on disk whether a folder is treated as part of the model store, which makes
 * loadGivenFolder choose the locked read over the plain one.
 */
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"

#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

bool isStoreFolder(const fs::path &folder) {
    std::error_code error;
    // Tests the link itself, not its target, so even a dangling link counts; a status that cannot
    // be read counts as absent.
    return fs::exists(fs::symlink_status(ModelStoreLock::lockFile(folder), error)) ||
           fs::exists(fs::symlink_status(folder / ModelCache::kRevisionMarker, error)) ||
           FolderSetAside::waitsAside(folder) || StagedRelease::isUnsettled(folder);
}

} // namespace sonvale
