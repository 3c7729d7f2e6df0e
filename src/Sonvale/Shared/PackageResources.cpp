/*
 * Finds data files by name in one folder, which is worked out again on each lookup, so a changed
 * environment variable takes effect at once.
 */
#include "Sonvale/Shared/PackageResources.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#ifndef SONVALE_RESOURCE_DIR
#define SONVALE_RESOURCE_DIR "/usr/local/share/sonvale"
#endif

namespace sonvale {

std::filesystem::path PackageResources::folder() {
    const char *overridden = std::getenv(folderVariable);
    if (overridden != nullptr && *overridden != '\0')
        return overridden;
    return SONVALE_RESOURCE_DIR;
}

std::optional<std::filesystem::path> PackageResources::find(std::string_view name, std::string_view extension) {
    std::filesystem::path file = folder() / (std::string(name) + "." + std::string(extension));
    std::error_code error;
    // With the error code overload, a missing folder or a failed status query counts as not found
    // instead of throwing.
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

} // namespace sonvale
