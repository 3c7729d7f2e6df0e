#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/DiskBackedAudioSampleSource.hpp"

#include <filesystem>

namespace sonvale {

// Makes disk-backed sample sources from audio files, converting chunk by chunk so that a long
// recording never has to fit in memory.
class AudioSourceFactory {
public:
    struct DiskBackedSource {
        DiskBackedAudioSampleSource source;
        double loadDuration; // seconds the whole operation took
    };

    AudioSourceFactory();

    // Converts any readable audio file to mono floats at `targetSampleRate` into a new temporary file
    // ("sonvale-streaming-<UUID>.raw" in the temporary directory) and opens it. The caller owns the file
    // and calls `cleanup()` on the source. Every failure is an AudioSourceError, and a failure leaves
    // no temporary file behind.
    DiskBackedSource makeDiskBackedSource(const std::filesystem::path &file, int targetSampleRate) const;

private:
    AppLogger logger_;
};

} // namespace sonvale
