#pragma once

#include "Sonvale/Repo.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace sonvale::testing {

// A tiny compiled bundle that doubles its [1, 4] input "x" into "y": a model the runtime loads.
void writeDoublingBundle(const std::filesystem::path &bundle);

// Every regular file below `folder` by its path relative to it (with "/" separators), as a hub publishes it.
std::map<std::string, std::string> filesBelow(const std::filesystem::path &folder);

// A repository's files for a variant as plain files: each required bundle with one data file.
std::map<std::string, std::string> plainReleaseFiles(Repo repo,
                                                     const std::optional<std::string> &variant = std::nullopt);
// The diarizer's plain release files and a config.
std::map<std::string, std::string> plainDiarizerFiles();

} // namespace sonvale::testing
