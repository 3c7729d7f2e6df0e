#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvale {

// The bytes of one regular file, mapped read-only for the life of the object. Where a mapping is
// impossible (an empty file, a file system that refuses it) the bytes are read into memory instead.
// A path that is missing, unreadable or not a regular file fails with platform::FileReadError.
class JapaneseMappedFile {
public:
    explicit JapaneseMappedFile(const std::filesystem::path &file);
    ~JapaneseMappedFile();
    JapaneseMappedFile(const JapaneseMappedFile &) = delete;
    JapaneseMappedFile &operator=(const JapaneseMappedFile &) = delete;

    std::string_view bytes() const noexcept { return bytes_; }

private:
    void *mapping_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::string copy_;
    std::string_view bytes_;
};

} // namespace sonvale
