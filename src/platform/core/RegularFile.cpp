#include "platform/core/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using Reason = FileReadError::Reason;

[[noreturn]] void fail(const std::filesystem::path &path, Reason reason, const std::string &what, int errorNumber) {
    throw FileReadError(reason, path.filename().string() + " " + what, errorNumber);
}

[[noreturn]] void failWithErrno(const std::filesystem::path &path) {
    const int errorNumber = errno;
    fail(path, Reason::unreadable, std::string("cannot be read: ") + std::strerror(errorNumber), errorNumber);
}

void requireRegular(const std::filesystem::path &path, const struct stat &info) {
    if (S_ISDIR(info.st_mode))
        fail(path, Reason::notRegular, "is a folder, not a file", EISDIR);
    if (!S_ISREG(info.st_mode))
        fail(path, Reason::notRegular, "is not a regular file", EINVAL);
}

// At most `count` bytes from the start; fewer when the file shrank while being read.
std::string readPrefix(const std::filesystem::path &path, const Descriptor &file, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failWithErrno(path);
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// Opened without blocking (a FIFO would wait for a writer) and checked after opening, so that a path
// swapped in between is refused too.
std::uintmax_t openRegular(const std::filesystem::path &path, const Descriptor &file) {
    if (file.get() < 0)
        failWithErrno(path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        failWithErrno(path);
    requireRegular(path, info);
    return static_cast<std::uintmax_t>(info.st_size);
}

} // namespace

std::string readRegularFile(const std::filesystem::path &path, std::uintmax_t maxBytes) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const auto size = openRegular(path, file);
    if (size > maxBytes)
        fail(path, Reason::tooLarge, "is too large (" + std::to_string(size) + " bytes)", EFBIG);
    return readPrefix(path, file, static_cast<std::size_t>(size));
}

RegularFileHead readRegularFileHead(const std::filesystem::path &path, std::uintmax_t limit) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const auto size = openRegular(path, file);
    return {readPrefix(path, file, static_cast<std::size_t>(std::min(size, limit))), size};
}

void requireRegularFile(const std::filesystem::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        failWithErrno(path);
    requireRegular(path, info);
}

} // namespace platform
