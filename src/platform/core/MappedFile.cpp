#include "platform/core/MappedFile.hpp"

#include "platform/core/RegularFile.hpp"

#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvale::platform {

namespace {

// Opens without blocking (a FIFO would otherwise hang here) and maps when the file is a non-empty
// regular file; returns false when the caller should fall back to an ordinary read, which then reports
// the precise failure.
bool mapRegularFile(const std::filesystem::path &file, bool prefault, std::uintmax_t maxBytes, void *&mapping,
                    std::size_t &size) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    struct stat info {};
    bool mapped = false;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) <= maxBytes) {
        const int flags = MAP_PRIVATE | (prefault ? MAP_POPULATE : 0);
        void *address = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, flags, descriptor, 0);
        if (address != MAP_FAILED) {
            mapping = address;
            size = static_cast<std::size_t>(info.st_size);
            mapped = true;
        }
    }
    ::close(descriptor);
    return mapped;
}

} // namespace

std::string MappedFile::readRegularFileOfAnySize(const std::filesystem::path &file) {
    return ::platform::readRegularFile(file, std::numeric_limits<std::uintmax_t>::max());
}

MappedFile::MappedFile(const std::filesystem::path &file, Reader readInstead, bool prefault, std::uintmax_t maxBytes) {
    if (mapRegularFile(file, prefault, maxBytes, mapping_, mappedSize_)) {
        bytes_ = std::string_view(static_cast<const char *>(mapping_), mappedSize_);
        return;
    }
    copy_ = readInstead(file);
    bytes_ = copy_;
}

MappedFile::~MappedFile() {
    if (mapping_ != nullptr)
        ::munmap(mapping_, mappedSize_);
}

} // namespace sonvale::platform
