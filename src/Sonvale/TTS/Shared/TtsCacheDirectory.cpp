/*
 * Finds the user's home folder and creates the cache folders below it. ensureModels() builds on
 * ensure(), so both share one root and the same failures.
 */
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/core/Error.hpp"
#include "platform/core/UserFolders.hpp"

#include <optional>

namespace sonvale::TtsCacheDirectory {
namespace {

namespace fs = std::filesystem;

// The environment is asked first, so setting HOME to an absolute path moves the cache; the
// password database is only the fallback.
fs::path currentUserHome() {
    if (auto home = platform::absolutePathFromEnvironment("HOME"))
        return *home;
    if (auto home = platform::homeFromPasswordDatabase())
        return *home;
    throw platform::Error(platform::kCocoaErrorDomain, platform::kFileNoSuchFileError,
                          "No home folder for the current user");
}

} // namespace

fs::path ensure() {
    const auto folder = currentUserHome() / ".cache" / "sonvale";
    if (!fs::exists(folder))
        fs::create_directories(folder);
    return folder;
}

fs::path ensureModels() {
    const fs::path root = ensure() / "Models";
    fs::create_directories(root);
    return root;
}

} // namespace sonvale::TtsCacheDirectory
