#pragma once

#include "Sonvale/Shared/AppLogger.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::testing {

// Captures everything AppLogger writes while it lives: system-log entries and mirrored console lines.
// The previous sinks come back when it is destroyed.
class LogCapture {
public:
    struct Entry {
        AppLogger::Level level;
        std::string subsystem;
        std::string category;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    std::vector<std::string> messages() const;
    std::vector<std::string> consoleLines() const;
    // True when some system-log message equals `message`.
    bool contains(const std::string& message) const;
    // True when some system-log message contains `fragment`.
    bool containsFragment(const std::string& fragment) const;
    // Waits until `count` system-log messages equal `message`, for a line another thread logs at a time of
    // its own; false when they have not all come within `timeout`.
    bool waitFor(const std::string& message, std::size_t count, std::chrono::milliseconds timeout) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::vector<Entry> entries_;
    std::vector<std::string> consoleLines_;
    AppLogger::Sinks previous_;
};

} // namespace sonvale::testing
