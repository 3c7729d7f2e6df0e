/*
 * Supplies default model settings and works out where models are stored. The base folder comes
 * from the first source that answers: XDG_DATA_HOME as it stands, then HOME or the password
 * database's home with .local/share added. When none answers, the platform::Error passes out
 * through defaultModelsDirectory.
 */
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include "platform/core/Error.hpp"
#include "platform/core/UserFolders.hpp"

namespace sonvale::MLModelConfigurationUtils {

namespace {

using platform::absolutePathFromEnvironment;
using platform::homeFromPasswordDatabase;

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
    // With HOME=/home/user and no XDG_DATA_HOME this is /home/user/.local/share/Sonvale/Models.
    auto directory = applicationSupportDirectory() / "Sonvale" / "Models";
    // The operator /= extends the path only while the folder name is relative; an absolute one
    // would replace it.
    if (repo)
        directory /= repo->folderName();
    return directory;
}

} // namespace sonvale::MLModelConfigurationUtils
