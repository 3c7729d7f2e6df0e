#pragma once

#include "Sonvale/Shared/AppLogger.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace sonvale {

// Writes lines in the logger's mirror format to standard error (or another descriptor), one call at
// a time, for hosts that want the package's line format for their own messages.
class LogConsole {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit LogConsole(int descriptor = STDERR_FILENO, Clock now = std::chrono::system_clock::now);

    // Writes "[HH:mm:ss.SSS] [LEVEL] [Sonvale.<category>] <message>\n" in one write. Text that is not
    // valid UTF-8 is not written; a failed write is reported on standard output.
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
    int descriptor_;
    Clock now_;
};

} // namespace sonvale
