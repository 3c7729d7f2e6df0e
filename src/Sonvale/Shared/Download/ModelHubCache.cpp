#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/UserFolders.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

namespace sonvale {

namespace {

namespace fs = std::filesystem;

void removeFolderQuietly(const fs::path &folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The user's home folder when it is one a recursive delete below it may trust: a home that is unset,
// empty, relative or the root would aim the cache paths at shared system folders.
std::optional<fs::path> trustedHome() {
    const char *variable = std::getenv("HOME");
    const auto home = variable ? std::optional<fs::path>(variable) : platform::homeFromPasswordDatabase();
    if (!home || home->empty() || !home->is_absolute() || home->lexically_normal() == home->root_path())
        return std::nullopt;
    return home;
}

} // namespace

void ModelHub::clearCache(Repo repo, const fs::path &directory) {
    removeFolderQuietly(repositoryFolder(repo, directory));
}

void ModelHub::clearAllCaches() {
    const auto home = trustedHome();
    if (!home) {
        logger().warning("Model caches not cleared: the home folder is unset or the root folder");
        return;
    }
    try {
        removeFolderQuietly(MLModelConfigurationUtils::defaultModelsDirectory());
    } catch (const std::exception &) {
        // Without an application-support folder there is no default store to clear.
    }
    removeFolderQuietly(*home / ".cache" / "sonvale");
    logger().info("All model caches cleared");
}

} // namespace sonvale
