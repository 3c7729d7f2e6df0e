#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace sonvale::platform {

// The bytes of one file, mapped read-only for the life of the object when it is a non-empty regular
// file. Otherwise (a missing or unreadable path, an empty file, a FIFO or device, a file system that
// refuses the mapping) the bytes are whatever `readInstead` returns for the path; that reader reports
// failures its own way. The default reads a regular file of any size and fails with FileReadError.
// `prefault` loads every page up front, for callers that go on to read the whole file anyway. A file
// larger than `maxBytes` is not mapped either: it goes to `readInstead`, which is then expected to
// refuse it by the same limit (so that a huge file never has its pages loaded).
class MappedFile {
public:
    using Reader = std::string (*)(const std::filesystem::path &);

    static std::string readRegularFileOfAnySize(const std::filesystem::path &file);

    explicit MappedFile(const std::filesystem::path &file, Reader readInstead = &readRegularFileOfAnySize,
                        bool prefault = false, std::uintmax_t maxBytes = std::numeric_limits<std::uintmax_t>::max());
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    std::string_view bytes() const noexcept { return bytes_; }

private:
    void *mapping_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::string copy_;
    std::string_view bytes_;
};

} // namespace sonvale::platform
