#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace sonvale::standins {

// Writes the offline diarizer's four compiled models and "plda-parameters.json" into `folder` (the
// repository's root): the small stand-ins that keep the two tone voices apart.
void writeStandInRepository(const std::filesystem::path &folder);

// The same five files with random-weight networks at the production models' sizes, whose decisions
// still follow the stand-ins' (RealSizeModels.hpp), for speed measurements.
void writeRealSizeRepository(const std::filesystem::path &folder, std::uint32_t seed = 1);

// Every regular file below `folder` by its '/'-separated path from there, with its bytes: what a
// hub serving the repository holds.
std::map<std::string, std::string> repositoryFiles(const std::filesystem::path &folder);

} // namespace sonvale::standins
