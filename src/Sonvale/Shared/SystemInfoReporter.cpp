#include "Sonvale/Shared/SystemInfoReporter.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/SystemInfo.hpp"

namespace sonvale {

SystemInfoReporter &SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logOnce(const AppLogger &logger) {
    // Checking and setting in one turn is what keeps concurrent first callers from logging twice.
    std::lock_guard lock(mutex_);
    if (didLog_)
        return;
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

} // namespace sonvale
