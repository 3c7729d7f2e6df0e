#pragma once

#include "Sonvale/Shared/Download/ProgressReporter.hpp"

#include <cstdint>
#include <map>
#include <mutex>

namespace sonvale {

// Turns the byte counts of files downloaded side by side into one overall fraction that never goes
// backwards, however the transfers' callbacks interleave. Every update and report happens under one
// lock, handler call included, so reports reach the handler one at a time and in order; a handler must
// return promptly and must not call back into this object.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);
    ConcurrentProgress(const ConcurrentProgress &) = delete;
    ConcurrentProgress &operator=(const ConcurrentProgress &) = delete;

    // A byte callback for the file with that index; empty when nobody listens. Without listed sizes it
    // reports nothing, and progress advances by whole files.
    ByteCallback liveBytesCallback(int fileIndex);
    // Counts the file as done with its listed size (negative counts as 0); returns the completed count.
    int fileCompleted(int fileIndex, std::int64_t size);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0.0;
    };

    // Called with the lock held.
    void emit();

    std::mutex mutex_;
    Counters state_;
    const ProgressReporter reporter_;
    const std::int64_t totalBytes_;
    const int totalFiles_;
};

} // namespace sonvale
