#include "platform/core/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

[[noreturn]] void fail(const std::filesystem::path &path, Reason reason, const std::string &what) {
    throw FileReadError(reason, path.filename().string() + " " + what);
}

[[noreturn]] void failWithErrno(const std::filesystem::path &path) {
    fail(path, Reason::unreadable, std::string("cannot be read: ") + std::strerror(errno));
}

void requireRegular(const std::filesystem::path &path, const struct stat &info) {
    if (!S_ISREG(info.st_mode))
        fail(path, Reason::notRegular, S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file");
}

} // namespace

std::string readRegularFile(const std::filesystem::path &path, std::uintmax_t maxBytes) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        failWithErrno(path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        failWithErrno(path);
    requireRegular(path, info);
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        fail(path, Reason::tooLarge, "is too large (" + std::to_string(info.st_size) + " bytes)");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failWithErrno(path);
        if (got == 0)
            break; // shrank while being read
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

void requireRegularFile(const std::filesystem::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        failWithErrno(path);
    requireRegular(path, info);
}

} // namespace platform
