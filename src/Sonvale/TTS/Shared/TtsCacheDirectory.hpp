#pragma once

#include <filesystem>

namespace sonvale::TtsCacheDirectory {

// The root below which the synthesis engines and their front end keep downloaded models and assets:
// <home>/.cache/sonvale, the home folder taken from $HOME (when absolute), else from the password
// database. Creates the folder with its missing parents when nothing exists at its path; whatever
// already exists there is used as it is. Throws std::filesystem::filesystem_error when the folder
// cannot be created, and platform::Error when the user has no home folder.
std::filesystem::path ensure();

// The "Models" folder below that root, created (with its parents) when missing.
std::filesystem::path ensureModels();

} // namespace sonvale::TtsCacheDirectory
