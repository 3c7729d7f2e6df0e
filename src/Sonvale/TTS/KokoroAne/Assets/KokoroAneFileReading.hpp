#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sonvale::kokoro_ane {

// Text files of the store (vocabularies, lexicons, dictionaries) are far below this: a lexicon of every
// English word takes a few megabytes. Parsed as JSON, a file of this size stays below about a gigabyte.
inline constexpr std::uintmax_t kMaxTextFileBytes = 32u << 20;

// The whole regular file (a link to one is fine) of at most `maxBytes`. A FIFO, device or folder,
// a larger file or one that cannot be read fails with KokoroAneError naming the file.
std::string readWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes = kMaxTextFileBytes);

} // namespace sonvale::kokoro_ane
