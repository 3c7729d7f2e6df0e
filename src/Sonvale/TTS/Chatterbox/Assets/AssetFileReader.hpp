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

// The whole file as UTF-8 text; a file that is not valid UTF-8 throws platform::Error code 261 in the
// same domain.
std::string readUtf8Text(const std::filesystem::path &file);

} // namespace sonvale::AssetFileReader
