/*
 * The constructor saves the variable's state and the destructor restores it, both through apply(),
 * so a variable that was unset ends up unset again.
 */
#include "ScopedEnvironment.hpp"

#include <cstdlib>

namespace sonvale::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before apply() runs, since setenv can invalidate the text getenv points to.
    if (const char *old = std::getenv(name_.c_str()))
        previous_ = old;
    apply(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    apply(name_, previous_);
}

void ScopedEnvironment::apply(const std::string &name, const std::optional<std::string> &value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

} // namespace sonvale::testing
