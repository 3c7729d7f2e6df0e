#pragma once

#include <filesystem>
#include <string>

namespace sonvale::AssetFileReader {

// The whole file's bytes. A file that is missing or cannot be read throws platform::Error in the
// file-system domain (no such file: 260, other read failures: 256) naming the file.
std::string readAll(const std::filesystem::path &file);

} // namespace sonvale::AssetFileReader
