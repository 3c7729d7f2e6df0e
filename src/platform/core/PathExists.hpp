#pragma once

#include <filesystem>
#include <system_error>

namespace sonvale::platform {

// True when something exists at `path`, following symbolic links. A path that cannot be examined
// counts as absent.
inline bool existsAt(const std::filesystem::path &path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// True when an entry exists at `path` itself, a dangling symbolic link included.
inline bool entryExistsAt(const std::filesystem::path &path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

} // namespace sonvale::platform
