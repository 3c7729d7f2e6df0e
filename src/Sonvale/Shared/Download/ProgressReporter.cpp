/*
 * Turns written bytes into a weighted overall fraction: the callback adds the current file's bytes
 * to those of the finished files and sends the result to the handler.
 */
#include "Sonvale/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace sonvale {

double ProgressReporter::overallFraction(std::int64_t bytes, int files, std::int64_t totalBytes, int totalFiles) const {
    double fraction = 1.0;
    if (totalFiles >= 1)
        fraction = totalBytes < 1 ? static_cast<double>(files) / totalFiles
                                  : static_cast<double>(bytes) / static_cast<double>(totalBytes);
    // With a weight of 0.8, 150 bytes of an expected 100 give min(1.5, 1.0) * 0.8 = 0.8.
    return std::min(fraction, 1.0) * downloadPhaseWeight;
}

ByteCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                 int totalFiles) const {
    if (!handler)
        return {};
    // Captures a copy of the reporter, so the callback may outlive the original.
    return [reporter = *this, baseBytes, totalBytes, fileIndex, totalFiles](std::int64_t written, std::int64_t) {
        // The file-count fallback would repeat fileIndex / totalFiles on every call.
        if (totalBytes < 1)
            return;
        const double fraction = reporter.overallFraction(baseBytes + written, fileIndex, totalBytes, totalFiles);
        reporter.handler(DownloadProgress{fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

} // namespace sonvale
