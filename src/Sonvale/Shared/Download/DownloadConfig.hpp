#pragma once

#include <cstdint>

namespace sonvale {

// Transfer limits of a repository download.
struct DownloadConfig {
    // Seconds put on each file request as its time-out.
    double timeout = 1800.0;
    // The least number of bytes that must arrive within one stall window.
    std::int64_t minStallBytes = 1048576;
    // Seconds of one stall window, also the period of the stall watchdog.
    double stallWindow = 120.0;
    // The most files one download keeps in flight at once.
    int maxConcurrentFiles = 4;

    static DownloadConfig defaultConfig() { return {}; }
};

} // namespace sonvale
