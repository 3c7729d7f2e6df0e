#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Reads a whole regular file's bytes (a link to one is fine), of any size. A FIFO, device or folder
// is refused without blocking; that and a file that cannot be opened or read fail with
// std::system_error carrying errno and "cannot open <path>". Files of a known format have a size fit
// for it: read them with readRegularFile and its limit.
std::string readWholeFile(const std::filesystem::path &file);

} // namespace platform
