#pragma once

#include <filesystem>
#include <string>

namespace sonvale::kokoro_ane {

// Writes the bytes to a temporary file beside `file` and renames it into place, so a reader sees the old
// content or all of the new one, also when the process is killed midway. First it removes what writes to
// `file` that were killed midway left beside it (see removeInterruptedWrites), so the caller holds the store
// lock of the folder (ModelStoreLock) that every write there takes. The folder must exist. Failures throw
// std::system_error (or the file system's error), leaving any earlier file as it was.
void writeFileAtomically(const std::filesystem::path &file, const std::string &bytes);

// Removes the temporary files of writes to `file` that were killed before their rename: those of
// writeFileAtomically and of the asset downloader ("." + name + "." + six letters or digits), and those of
// earlier releases (name + ".partial-" + a UUID). The caller holds the store lock of the folder.
void removeInterruptedWrites(const std::filesystem::path &file);

} // namespace sonvale::kokoro_ane
