/*
 * Checks that a path really names the repository's model folder before moving it out of the way,
 * and hands the caller the object that can bring it back.
 */
#include "Sonvale/ASR/Parakeet/ModelFolderRemoval.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

// Normalizing resolves "." and ".." and the filter drops the root and the empty part after a
// trailing slash, so "/m/x/../a/" compares as m, a.
std::vector<fs::path> components(const fs::path &path) {
    std::vector<fs::path> parts;
    for (const auto &part : path.lexically_normal())
        if (!part.empty() && part != "/")
            parts.push_back(part);
    return parts;
}

// At least one component must precede the folder name: for a name "a", "m/a" matches but "/a"
// alone does not.
bool namesRepositoryFolder(const fs::path &folder, Repo repo) {
    const auto tail = components(fs::path(repo.folderName()));
    const auto parts = components(folder);
    return parts.size() > tail.size() &&
           std::equal(tail.begin(), tail.end(), parts.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

} // namespace

std::unique_ptr<FolderSetAside> setAsideRepositoryFolder(const fs::path &folder, Repo repo) {
    std::error_code error;
    // Looks at the entry itself without following a link, which the is_symlink test below depends
    // on.
    const fs::file_status status = fs::symlink_status(folder, error);
    if (fs::exists(status) && (!namesRepositoryFolder(folder, repo) || fs::is_symlink(status)))
        throw AsrModelsError::downloadFailed("Refusing to remove " + folder.string() + ": it is not the model folder " +
                                             repo.folderName());
    auto previous = std::make_unique<FolderSetAside>(folder);
    previous->requireSetAside();
    return previous;
}

} // namespace sonvale
