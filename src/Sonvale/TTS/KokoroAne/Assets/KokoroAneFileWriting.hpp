#pragma once

#include <filesystem>
#include <string>

namespace sonvale {
class ModelStoreLock;
}

namespace sonvale::kokoro_ane {

// Writes the bytes to a temporary file beside `file` and renames it into place, so a reader sees the old
// content or all of the new one, also when the process is killed midway. Every write into the store goes
// through here under the store lock of the folder that holds `file`: a folder held without the lock (its
// lock file cannot be made) fails with the lock's error before anything is touched. First it removes what
// writes to `file` that were killed midway left beside it (see removeInterruptedWrites). The folder must
// exist. Failures throw DownloadError (the lock), std::system_error (or the file system's error), leaving
// any earlier file as it was.
void writeFileAtomically(const ModelStoreLock &lock, const std::filesystem::path &file, const std::string &bytes);

// Writes the bytes as writeFileAtomically does where the store can be written. Where it cannot (the lock
// file cannot be made, the file system refuses the write), a file that holds these bytes already stays as
// it is: rewriting it would change nothing, and a whole store that the process may only read still loads.
// Otherwise the failure is thrown as writeFileAtomically throws it.
void rewriteFileAtomically(const ModelStoreLock &lock, const std::filesystem::path &file, const std::string &bytes);

// Removes the temporary files of writes to `file` that were killed before their rename: those of
// writeFileAtomically and of the asset downloader ("." + name + "." + six letters or digits), and those of
// earlier releases (name + ".partial-" + a UUID). The caller holds the store lock of the folder.
void removeInterruptedWrites(const std::filesystem::path &file);

} // namespace sonvale::kokoro_ane
