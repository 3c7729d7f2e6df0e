#pragma once

#include "Sonvale/Repo.hpp"

#include "Sonvale/Shared/Download/FolderSetAside.hpp"

#include <filesystem>
#include <memory>

namespace sonvale {

// Sets a repository's model folder aside before a forced download; it comes back unless the caller
// discards it once the new copy is complete. Only a folder whose trailing path components are the
// repository's folder name, and which is no symbolic link, is touched: a caller's path that names
// anything else (a models root, a home folder) fails with AsrModelsError::downloadFailed; one that
// cannot be moved (a mount point, a store root the user cannot write) with DownloadError naming it and
// the cause, rather than being kept as the new copy. A missing folder gives an object that holds nothing.
std::unique_ptr<FolderSetAside> setAsideRepositoryFolder(const std::filesystem::path &folder, Repo repo);

} // namespace sonvale
