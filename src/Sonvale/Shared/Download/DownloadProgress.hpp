#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sonvale {

// What a download or load operation is doing when it reports progress.
struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };

    Kind kind = Kind::listing;
    // For `downloading`.
    int completedFiles = 0;
    int totalFiles = 0;
    // For `compiling`.
    std::string modelName;

    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }

    bool operator==(const DownloadPhase &) const = default;
};

struct DownloadProgress {
    // The overall completed share of the whole operation, 0 to 1.
    double fractionCompleted = 0.0;
    DownloadPhase phase;

    bool operator==(const DownloadProgress &) const = default;
};

// Receives progress reports; an empty function means nobody listens.
using DownloadProgressHandler = std::function<void(const DownloadProgress &)>;

// Called after every chunk written: the bytes of the file on disk so far (a resumed transfer counts
// from its resume offset) and the file's expected size, or -1 when unknown.
using ByteCallback = std::function<void(std::int64_t written, std::int64_t expected)>;

} // namespace sonvale
