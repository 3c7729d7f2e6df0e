#pragma once

#include <filesystem>
#include <string>

namespace sonvale::kokoro_ane {

// The whole file as bytes; throws std::runtime_error naming the file when it cannot be read (a folder
// counts as unreadable).
std::string readWholeFile(const std::filesystem::path &file);

} // namespace sonvale::kokoro_ane
