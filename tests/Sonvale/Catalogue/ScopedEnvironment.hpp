#pragma once

#include <optional>
#include <string>

namespace sonvale::testing {

// Sets (or unsets, for none) one environment variable for the life of the object and puts the old
// value back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    static void apply(const std::string &name, const std::optional<std::string> &value);

    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace sonvale::testing
