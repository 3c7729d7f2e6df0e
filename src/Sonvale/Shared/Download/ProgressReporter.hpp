#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <cstdint>

namespace sonvale {

// Turns the byte counts of files downloaded one after another into the operation's overall fraction.
struct ProgressReporter {
    DownloadProgressHandler handler;
    // The share of the overall fraction that the download phase occupies (the rest belongs to loading).
    double downloadPhaseWeight = 1.0;

    // A byte callback for the file after `fileIndex` finished ones whose sizes sum to `baseBytes`; an
    // empty function when nobody listens. Reports nothing when no size is known (`totalBytes` < 1).
    // It keeps no state, so it does not hide a smaller value than an earlier one.
    ByteCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                   int totalFiles) const;

    // The overall fraction for `bytes` of `totalBytes` (or `files` of `totalFiles` when no size is
    // known), capped at 1 and scaled by the weight; the full weight when there are no files.
    double overallFraction(std::int64_t bytes, int files, std::int64_t totalBytes, int totalFiles) const;
};

} // namespace sonvale
