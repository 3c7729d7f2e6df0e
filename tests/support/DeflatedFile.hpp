#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sonvale::testing {

// `bytes` as a raw DEFLATE stream (no zlib or gzip header).
std::string deflatedRaw(std::string_view bytes);

// Writes `bytes` compressed as a raw DEFLATE stream to `file`.
void writeDeflatedFile(const std::filesystem::path &file, std::string_view bytes);

} // namespace sonvale::testing
