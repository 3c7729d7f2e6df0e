#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/core/Error.hpp"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sonvale::TtsCacheDirectory {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> homeFromEnvironment() {
    const char *value = std::getenv("HOME");
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    fs::path home(value);
    // A relative value would put the cache below whatever the working directory happens to be.
    if (!home.is_absolute())
        return std::nullopt;
    return home;
}

std::optional<fs::path> homeFromPasswordDatabase() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

fs::path currentUserHome() {
    if (auto home = homeFromEnvironment())
        return *home;
    if (auto home = homeFromPasswordDatabase())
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

} // namespace sonvale::TtsCacheDirectory
