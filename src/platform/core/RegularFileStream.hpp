#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

// A regular file (a link to one is fine) opened for reading in pieces, for files too large to hold at
// once. A FIFO, device or folder is refused without blocking on it (the file is opened non-blocking
// and checked after opening, so a path swapped in between is refused too), and so is a file larger
// than `maxBytes`. Failures are FileReadError (platform/core/RegularFile.hpp) naming the file by its
// last component.
class RegularFileStream {
public:
    RegularFileStream(const std::filesystem::path &path, std::uintmax_t maxBytes);
    ~RegularFileStream();
    RegularFileStream(const RegularFileStream &) = delete;
    RegularFileStream &operator=(const RegularFileStream &) = delete;

    // The size when it was opened.
    std::uintmax_t size() const noexcept { return size_; }
    // Reads up to `count` bytes into `into` and says how many; 0 at the end of the file.
    std::size_t read(char *into, std::size_t count);

private:
    std::filesystem::path path_;
    int descriptor_;
    std::uintmax_t size_ = 0;
};

} // namespace platform
