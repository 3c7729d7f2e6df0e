#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Reads a whole file's bytes. A file that cannot be opened or read fails with std::system_error
// carrying errno and "cannot open <path>" or "cannot read <path>". Unlike readRegularFile it sets no
// size limit and does not refuse FIFOs or devices: use it for files the application itself placed.
std::string readWholeFile(const std::filesystem::path &file);

} // namespace platform
