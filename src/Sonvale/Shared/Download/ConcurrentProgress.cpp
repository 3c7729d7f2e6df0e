/*
 * Keeps one byte sum for parallel transfers: live callbacks set a file's in-flight bytes,
 * fileCompleted() replaces them with its listed size, and both end in emit(), which reports the
 * new fraction.
 */
#include "Sonvale/Shared/Download/ConcurrentProgress.hpp"

#include <algorithm>

namespace sonvale {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler)
        return {};
    // The callback captures this object, which must outlive the transfers that use it.
    return [this, fileIndex](std::int64_t written, std::int64_t) {
        if (totalBytes_ <= 0)
            return;
        std::lock_guard lock(mutex_);
        // Assigned, not added, because `written` is the file's running total.
        state_.inFlightBytes[fileIndex] = written;
        emit();
    };
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes += std::max<std::int64_t>(size, 0);
    state_.completedFiles += 1;
    emit();
    return state_.completedFiles;
}

void ConcurrentProgress::emit() {
    std::int64_t bytes = state_.completedBytes;
    for (const auto &[index, inFlight] : state_.inFlightBytes)
        bytes += inFlight;
    const double fraction = reporter_.overallFraction(bytes, state_.completedFiles, totalBytes_, totalFiles_);
    // If a restarted file drops the fraction from 0.6 to 0.4, 0.6 is reported again.
    state_.maxFraction = std::max(state_.maxFraction, fraction);
    if (reporter_.handler)
        reporter_.handler(
            DownloadProgress{state_.maxFraction, DownloadPhase::downloading(state_.completedFiles, totalFiles_)});
}

} // namespace sonvale
