#pragma once

#include <mutex>

namespace sonvale {

class AppLogger;

// Remembers whether the host line was logged, so that it appears once however many model loaders
// start at the same time.
class SystemInfoReporter {
public:
    // The process's reporter, made on first use.
    static SystemInfoReporter &shared();

    // Logs the host line through `logger` on the first call; later calls do nothing.
    void logOnce(const AppLogger &logger);

private:
    std::mutex mutex_;
    bool didLog_ = false;
};

} // namespace sonvale
