#include "Sonvale/Shared/DiskBackedAudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sonvale {

namespace {

[[noreturn]] void throwSystemError(const std::string &what, const std::filesystem::path &file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

} // namespace

DiskBackedAudioSampleSource DiskBackedAudioSampleSource::map(const std::filesystem::path &file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwSystemError("Couldn't open", file);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throwSystemError("Couldn't read the size of", file);
    const auto byteCount = static_cast<std::size_t>(status.st_size);
    if (byteCount == 0)
        return {nullptr, 0, file};
    void *address = ::mmap(nullptr, byteCount, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED)
        throwSystemError("Couldn't map", file);
    // The mapping outlives the descriptor; it ends when the last copy of the source lets go of it.
    std::shared_ptr<const std::byte> mapping(
        static_cast<const std::byte *>(address),
        [byteCount](const std::byte *bytes) { ::munmap(const_cast<std::byte *>(bytes), byteCount); });
    return {std::move(mapping), byteCount, file};
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const std::byte> mappedData,
                                                         std::size_t byteCount, std::filesystem::path file)
    : mappedData_(std::move(mappedData)), mappedByteCount_(byteCount), fileURL_(std::move(file)),
      sampleCount_(static_cast<std::int64_t>(byteCount / floatStride)) {}

void DiskBackedAudioSampleSource::copySamples(float *destination, std::int64_t offset, std::int64_t count) const {
    copyClamped(reinterpret_cast<const float *>(mappedData_.get()), sampleCount_, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

} // namespace sonvale
