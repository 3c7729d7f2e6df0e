#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sonvale {

// The package's resource folder: data files that ship with the package (not models, which are
// downloaded). The folder is fixed when the package is configured (SONVALE_RESOURCE_DIR, by default the
// install prefix's "share/sonvale"); the environment variable SONVALE_RESOURCES, when set and not
// empty, names another one.
struct PackageResources {
    static constexpr const char *folderVariable = "SONVALE_RESOURCES";

    static std::filesystem::path folder();
    // The regular file `name` + "." + `extension` in the folder, or none when it is not there.
    static std::optional<std::filesystem::path> find(std::string_view name, std::string_view extension);
};

} // namespace sonvale
