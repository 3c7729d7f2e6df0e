#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvale::AssetFileReader {

// The largest tokenizer file read (a "tokenizer.json" of a large vocabulary with its merges is some
// 10 MB, a "vocab.json" or "merges.txt" less); parsed, a file of the bound stays below about a gigabyte.
inline constexpr std::uint64_t kMaxTokenizerBytes = std::uint64_t{32} << 20;

// The whole file's bytes, at most `maxBytes` (a size fit for the file's format): a larger file is refused
// before any of it is read. A file that is missing or cannot be read throws platform::Error in the
// file-system domain (no such file: 260, other read failures, a file too large included: 256) naming the
// file.
std::string readAll(const std::filesystem::path &file, std::uint64_t maxBytes);

// The file's first min(limit, size) bytes and its size in bytes; failures as readAll.
struct Head {
    std::string bytes;
    std::uint64_t size = 0;
};
Head readHead(const std::filesystem::path &file, std::uint64_t limit);

// The whole file as UTF-8 text, read as readAll reads it; a file that is not valid UTF-8 throws
// platform::Error code 261 in the same domain.
std::string readUtf8Text(const std::filesystem::path &file, std::uint64_t maxBytes);

} // namespace sonvale::AssetFileReader
