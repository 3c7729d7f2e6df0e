#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// A path that is not a readable regular file, or a file larger than allowed.
class FileReadError : public std::runtime_error {
public:
    enum class Reason { unreadable, notRegular, tooLarge };
    FileReadError(Reason reason, const std::string &message) : std::runtime_error(message), reason_(reason) {}
    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

// Reads a whole regular file of at most `maxBytes`. A FIFO, device or folder is refused without
// blocking on it (the file is opened non-blocking and checked after opening, so a path swapped in
// between is refused too). Messages name the file by its last component.
std::string readRegularFile(const std::filesystem::path &path, std::uintmax_t maxBytes);

// Fails with FileReadError unless the path is a regular file (symbolic links followed).
void requireRegularFile(const std::filesystem::path &path);

} // namespace platform
