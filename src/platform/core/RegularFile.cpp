/*
 * Loads file contents into strings through RegularFileStream, whose constructor opens and checks
 * the path, so its FileReadError reaches the caller unchanged.
 */
#include "platform/core/RegularFile.hpp"

#include "platform/core/RegularFileStream.hpp"

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// At most `count` bytes from the start; fewer when the file shrank while being read.
std::string readPrefix(RegularFileStream &file, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    // A single read may return less than was asked for, so reading goes on until the count is
    // reached or a read gives 0.
    while (done < bytes.size()) {
        const std::size_t got = file.read(bytes.data() + done, bytes.size() - done);
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

} // namespace

std::string readRegularFile(const std::filesystem::path &path, std::uintmax_t maxBytes) {
    RegularFileStream file(path, maxBytes);
    return readPrefix(file, static_cast<std::size_t>(file.size()));
}

RegularFileHead readRegularFileHead(const std::filesystem::path &path, std::uintmax_t limit) {
    RegularFileStream file(path, std::numeric_limits<std::uintmax_t>::max());
    // With a limit of 100, a 5000-byte file gives 100 bytes and size 5000, a 40-byte file 40 and
    // 40.
    return {readPrefix(file, static_cast<std::size_t>(std::min(file.size(), limit))), file.size()};
}

void requireRegularFile(const std::filesystem::path &path) {
    // Constructing the stream is the whole check; the file is closed again on return.
    const RegularFileStream opened(path, std::numeric_limits<std::uintmax_t>::max());
}

} // namespace platform
