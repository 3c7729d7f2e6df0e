#pragma once

#include <filesystem>
#include <optional>

namespace sonvale::platform {

// An absolute path from the environment variable `name`; none when it is unset, empty or relative, so a
// stray value never puts files below whatever the working directory happens to be.
std::optional<std::filesystem::path> absolutePathFromEnvironment(const char *name);

// The current user's home folder as the password database records it; none without an entry or with an
// empty one.
std::optional<std::filesystem::path> homeFromPasswordDatabase();

} // namespace sonvale::platform
