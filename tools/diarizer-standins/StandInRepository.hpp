#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace sonvale::standins {

// Writes the offline diarizer's four compiled models and "plda-parameters.json" into `folder` (the
// repository's root): the small stand-ins that keep the two tone voices apart.
void writeStandInRepository(const std::filesystem::path &folder);

// The same five files with random weights at the production models' sizes, for speed measurements
// only: their speaker labels mean nothing.
void writeRealSizeRepository(const std::filesystem::path &folder, std::uint32_t seed = 1);

// Every regular file below `folder` by its '/'-separated path from there, with its bytes: what a
// hub serving the repository holds.
std::map<std::string, std::string> repositoryFiles(const std::filesystem::path &folder);

} // namespace sonvale::standins
