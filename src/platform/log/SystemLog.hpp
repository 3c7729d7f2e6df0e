#pragma once

#include <string_view>

namespace sonvale::platform::log {

// Types of system-log entries, from least to most severe.
enum class SystemLogType { debug, info, defaultType, error, fault };

// Writes one entry to the system log (syslog), tagged with the subsystem and category.
void writeSystemLog(SystemLogType type, std::string_view subsystem, std::string_view category,
                    std::string_view message);

} // namespace sonvale::platform::log
