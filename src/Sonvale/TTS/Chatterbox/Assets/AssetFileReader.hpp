#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvale::AssetFileReader {

// The whole file's bytes. A file that is missing or cannot be read throws platform::Error in the
// file-system domain (no such file: 260, other read failures: 256) naming the file.
std::string readAll(const std::filesystem::path &file);

// The file's first min(limit, size) bytes and its size in bytes; failures as readAll.
struct Head {
    std::string bytes;
    std::uint64_t size = 0;
};
Head readHead(const std::filesystem::path &file, std::uint64_t limit);

// The whole file's bytes, mapped read-only for the life of the object where the system allows it (read
// into memory otherwise); failures as readAll.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path &file);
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

// The whole file as UTF-8 text; a file that is not valid UTF-8 throws platform::Error code 261 in the
// same domain.
std::string readUtf8Text(const std::filesystem::path &file);

} // namespace sonvale::AssetFileReader
