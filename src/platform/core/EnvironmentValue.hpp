#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace sonvale::platform {

// The value of the environment variable `name`, or none when it is not set.
inline std::optional<std::string> environmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace sonvale::platform
