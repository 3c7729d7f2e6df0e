/*
 * Owns a POSIX descriptor that is opened first and examined afterwards, so the checks apply to the
 * same file that later reads use. The constructor completes only with an open regular file within
 * the limit, read() takes pieces from the current position, and the destructor closes it. Failures
 * leave through two helpers that throw FileReadError.
 */
#include "platform/core/RegularFileStream.hpp"

#include "platform/core/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

using Reason = FileReadError::Reason;

[[noreturn]] void fail(const std::filesystem::path &path, Reason reason, const std::string &what, int errorNumber) {
    throw FileReadError(reason, path.filename().string() + " " + what, errorNumber);
}

[[noreturn]] void failWithErrno(const std::filesystem::path &path) {
    // Saved before the message is built, since that work can change errno.
    const int errorNumber = errno;
    fail(path, Reason::unreadable, std::string("cannot be read: ") + std::strerror(errorNumber), errorNumber);
}

// The size of the opened file, which must be a regular one.
std::uintmax_t regularFileSize(const std::filesystem::path &path, int descriptor) {
    // Tests the result of the constructor's open; errno is still the one open set, as nothing runs
    // in between.
    if (descriptor < 0)
        failWithErrno(path);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        failWithErrno(path);
    if (S_ISDIR(info.st_mode))
        fail(path, Reason::notRegular, "is a folder, not a file", EISDIR);
    if (!S_ISREG(info.st_mode))
        fail(path, Reason::notRegular, "is not a regular file", EINVAL);
    return static_cast<std::uintmax_t>(info.st_size);
}

} // namespace

// Opened without blocking: a FIFO would wait for a writer.
RegularFileStream::RegularFileStream(const std::filesystem::path &path, std::uintmax_t maxBytes)
    : path_(path), descriptor_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    try {
        size_ = regularFileSize(path_, descriptor_);
        if (size_ > maxBytes)
            fail(path_, Reason::tooLarge, "is too large (" + std::to_string(size_) + " bytes)", EFBIG);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the descriptor has to be
        // closed here unless the open itself failed.
        if (descriptor_ >= 0)
            ::close(descriptor_);
        throw;
    }
}

RegularFileStream::~RegularFileStream() {
    ::close(descriptor_);
}

std::size_t RegularFileStream::read(char *into, std::size_t count) {
    for (;;) {
        const auto got = ::read(descriptor_, into, count);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        // A signal that arrives before any byte is read gives EINTR, which is no failure of the
        // file, so the read is repeated.
        if (errno != EINTR)
            failWithErrno(path_);
    }
}

} // namespace platform
