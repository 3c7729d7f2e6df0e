#include "ombrel-listen/Listen.hpp"

#include "ombrel-listen/EventWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace ombrel {

std::atomic<bool> paused{false};

double roundedSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return 0;
    const double hundredths = seconds * 100;
    // Beyond the double range a time has no hundredths left to round; it must not become infinite.
    if (!std::isfinite(hundredths))
        return seconds;
    return std::round(hundredths) / 100;
}

void exitWithError(const std::string &message) noexcept {
    try {
        emit({{"type", "error"}, {"message", message}});
    } catch (const std::bad_alloc &) {
        // Building the event ran out of memory: the exit status still tells the parent.
    }
    std::fflush(stdout);
    ::_exit(1);
}

} // namespace ombrel
