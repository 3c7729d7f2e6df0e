#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace sonvale {

// A model package ready to compile without symbolic links inside it: the caller's package (with the
// links in its own path resolved) when it holds none, else a copy in a fresh temporary folder with every
// link replaced by what it points to. Links may lead outside the package (a hub cache stores files as
// links), but only regular files and folders are copied.
struct QuorvelPackage {
    std::filesystem::path url;
    // The folder holding the copy, to be removed by the caller after compiling; absent without a copy.
    std::optional<std::filesystem::path> temporaryDirectory;

    // Throws QuorvelError::invalidModel for a folder that contains itself through a link or for an item
    // that is neither a regular file nor a folder (a FIFO or a device would block or never end), and
    // file-system errors unchanged (a dangling link among them); the temporary copy is removed on failure.
    static QuorvelPackage prepare(const std::filesystem::path &package);

private:
    static void copyResolvingLinks(const std::filesystem::path &from, const std::filesystem::path &to,
                                   const std::set<std::string> &ancestors);
};

} // namespace sonvale
