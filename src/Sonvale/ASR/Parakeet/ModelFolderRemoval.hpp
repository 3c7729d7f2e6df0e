#pragma once

#include "Sonvale/Repo.hpp"

#include <filesystem>

namespace sonvale {

// Removes a repository's model folder before a forced download. Only a folder whose trailing path
// components are the repository's folder name, and which is no symbolic link, is removed: a caller's
// path that names anything else (a models root, a home folder) fails with
// AsrModelsError::downloadFailed and nothing is touched. A missing folder is nothing to remove.
void removeRepositoryFolder(const std::filesystem::path &folder, Repo repo);

} // namespace sonvale
