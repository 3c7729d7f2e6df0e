/*
 * Maps an entry type to a syslog priority and sends one tagged line to syslog.
 */
#include "platform/log/SystemLog.hpp"

#include <string>
#include <syslog.h>

namespace sonvale::platform::log {
namespace {

int syslogPriority(SystemLogType type) {
    switch (type) {
    case SystemLogType::debug:
        return LOG_DEBUG;
    case SystemLogType::info:
        return LOG_INFO;
    case SystemLogType::defaultType:
        return LOG_NOTICE;
    case SystemLogType::error:
        return LOG_ERR;
    case SystemLogType::fault:
        return LOG_CRIT;
    }
    // Reached only by a value outside the enumerators, which is logged as a notice.
    return LOG_NOTICE;
}

} // namespace

void writeSystemLog(SystemLogType type, std::string_view subsystem, std::string_view category,
                    std::string_view message) {
    // The process keeps syslog's default identity; subsystem and category travel in the entry itself.
    std::string entry;
    // The 4 covers the added "[", ":" and "] ".
    entry.reserve(subsystem.size() + category.size() + message.size() + 4);
    entry.append("[").append(subsystem).append(":").append(category).append("] ").append(message);
    // The fixed "%s" format keeps percent signs in a message from being read as conversions.
    syslog(LOG_USER | syslogPriority(type), "%s", entry.c_str());
}

} // namespace sonvale::platform::log
