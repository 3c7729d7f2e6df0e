/*
 * Serves sample ranges from a file of raw floats with positioned reads. open() takes the file's
 * size once, and the constructor derives the sample count from it; copySamples() trusts that
 * count, clips the request to it and loops until the bytes have arrived. Errors of the system
 * calls surface as std::system_error with the path in the text.
 */
#include "Sonvale/Shared/DiskBackedAudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sonvale {

namespace {

[[noreturn]] void throwSystemError(int error, const std::string &what, const std::filesystem::path &file) {
    throw std::system_error(error, std::generic_category(), what + " " + file.string());
}

} // namespace

class DiskBackedAudioSampleSource::FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // A failed ::open is wrapped as well, so the value can be -1, which must not be closed.
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

DiskBackedAudioSampleSource DiskBackedAudioSampleSource::open(const std::filesystem::path &file) {
    // Wrapped before the check, so the descriptor is also closed when fstat fails and open()
    // throws.
    auto fd = std::make_shared<const FileDescriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd->get() < 0)
        throwSystemError(errno, "Couldn't open", file);
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0)
        throwSystemError(errno, "Couldn't read the size of", file);
    return {std::move(fd), static_cast<std::size_t>(status.st_size), file};
}

// The division drops an incomplete last sample: 10 bytes give 2 samples, and the last 2 bytes are
// not read.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const FileDescriptor> file,
                                                         std::size_t byteCount, std::filesystem::path path)
    : file_(std::move(file)), byteCount_(byteCount), fileURL_(std::move(path)),
      sampleCount_(static_cast<std::int64_t>(byteCount / floatStride)) {}

void DiskBackedAudioSampleSource::copySamples(float *destination, std::int64_t offset, std::int64_t count) const {
    if (count <= 0 || sampleCount_ <= 0)
        return;
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= sampleCount_)
        return;
    // pread is safe from several threads at once: no shared file position.
    auto *bytes = reinterpret_cast<char *>(destination);
    // With 10 samples, offset 8 and count 5 this is min(5, 2) * 4 = 8 bytes; the rest of the
    // destination stays untouched.
    std::size_t left = static_cast<std::size_t>(std::min(count, sampleCount_ - start)) * sizeof(float);
    auto position = static_cast<off_t>(start * static_cast<std::int64_t>(sizeof(float)));
    while (left > 0) {
        const ssize_t got = ::pread(file_->get(), bytes, left, position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError(errno, "Couldn't read", fileURL_);
        // The range lay within the size seen at opening, so the file has shrunk; without the throw
        // the loop would never end.
        if (got == 0)
            throwSystemError(EIO, "Unexpected end of", fileURL_);
        bytes += got;
        left -= static_cast<std::size_t>(got);
        position += got;
    }
}

void DiskBackedAudioSampleSource::cleanup() const noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

} // namespace sonvale
