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
    FileReadError(Reason reason, const std::string &message, int errorNumber = 0)
        : std::runtime_error(message), reason_(reason), errorNumber_(errorNumber) {}
    Reason reason() const noexcept { return reason_; }
    // The errno value that stands for the failure (EISDIR for a folder, EINVAL for another item that is
    // not a regular file, EFBIG for a file too large).
    int errorNumber() const noexcept { return errorNumber_; }

private:
    Reason reason_;
    int errorNumber_;
};

// Reads a whole regular file of at most `maxBytes`. A FIFO, device or folder is refused without
// blocking on it (the file is opened non-blocking and checked after opening, so a path swapped in
// between is refused too). Messages name the file by its last component.
std::string readRegularFile(const std::filesystem::path &path, std::uintmax_t maxBytes);

// The first min(limit, size) bytes of a regular file, and its whole size; refused as readRegularFile
// refuses, whatever the size.
struct RegularFileHead {
    std::string bytes;
    std::uintmax_t size = 0;
};
RegularFileHead readRegularFileHead(const std::filesystem::path &path, std::uintmax_t limit);

// Fails with FileReadError unless the path is a regular file (symbolic links followed).
void requireRegularFile(const std::filesystem::path &path);

} // namespace platform
