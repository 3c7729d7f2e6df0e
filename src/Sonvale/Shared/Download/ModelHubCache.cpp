#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sonvale {

namespace {

namespace fs = std::filesystem;

void removeQuietly(const fs::path &folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::optional<fs::path> homeFromPasswordDatabase() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    return fs::path(found->pw_dir);
}

// The user's home folder when it is one a recursive delete below it may trust: a home that is unset,
// empty, relative or the root would aim the cache paths at shared system folders.
std::optional<fs::path> trustedHome() {
    const char *variable = std::getenv("HOME");
    const auto home = variable ? std::optional<fs::path>(variable) : homeFromPasswordDatabase();
    if (!home || home->empty() || !home->is_absolute() || home->lexically_normal() == home->root_path())
        return std::nullopt;
    return home;
}

} // namespace

void ModelHub::clearCache(Repo repo, const fs::path &directory) {
    removeQuietly(directory / repo.folderName());
}

void ModelHub::clearAllCaches() {
    const auto home = trustedHome();
    if (!home) {
        logger().warning("Model caches not cleared: the home folder is unset or the root folder");
        return;
    }
    try {
        removeQuietly(MLModelConfigurationUtils::defaultModelsDirectory());
    } catch (const std::exception &) {
        // Without an application-support folder there is no default store to clear.
    }
    removeQuietly(*home / ".cache" / "sonvale");
    logger().info("All model caches cleared");
}

} // namespace sonvale
