#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Reads a whole regular file's bytes (a link to one is fine) of at most `maxBytes`, a size the caller
// picks to fit the file's format. A FIFO, device or folder is refused without blocking, and a larger
// file before any of it is read; that and a file that cannot be opened or read fail with
// std::system_error carrying errno (EFBIG for a file too large) and "cannot open <path> (<reason>)".
std::string readWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes);

} // namespace platform
