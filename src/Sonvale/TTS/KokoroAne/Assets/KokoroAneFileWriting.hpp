#pragma once

#include <filesystem>
#include <string_view>

namespace sonvale::kokoro_ane {

// Writes the bytes to a temporary file beside `file` and renames it into place, so a reader sees the old
// content or all of the new one. The folder must exist. Failures throw std::system_error (or the file
// system's error), leaving any earlier file as it was.
void writeFileAtomically(const std::filesystem::path &file, std::string_view bytes);

} // namespace sonvale::kokoro_ane
