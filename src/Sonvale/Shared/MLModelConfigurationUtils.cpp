#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include "platform/core/Error.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sonvale::MLModelConfigurationUtils {

namespace {

// An absolute path from the environment; relative or empty values are ignored, as the XDG base
// directory rules ask, so a stray value never puts the store below the working directory.
std::optional<std::filesystem::path> absolutePathFromEnvironment(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> homeFromPasswordDatabase() {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

// The user's application-support directory.
std::filesystem::path applicationSupportDirectory() {
    if (auto dataHome = absolutePathFromEnvironment("XDG_DATA_HOME"))
        return *dataHome;
    auto home = absolutePathFromEnvironment("HOME");
    if (!home)
        home = homeFromPasswordDatabase();
    if (!home)
        throw platform::Error(platform::kCocoaErrorDomain, platform::kFileNoSuchFileError,
                              "No application support directory for the current user");
    return *home / ".local" / "share";
}

} // namespace

platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
    auto directory = applicationSupportDirectory() / "Sonvale" / "Models";
    if (repo)
        directory /= repo->folderName();
    return directory;
}

} // namespace sonvale::MLModelConfigurationUtils
