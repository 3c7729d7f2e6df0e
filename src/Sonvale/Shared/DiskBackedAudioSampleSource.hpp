#pragma once

#include "Sonvale/Shared/AudioSampleSource.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace sonvale {

// A sample source over a headerless file of native 32-bit floats. Samples are read from the file on
// each copy, never mapped, so that however long the recording, the process holds only what a reader
// asks for. Copies share the open file (it is closed with the last of them); none removes the file by
// itself: its owner calls `cleanup()` when done, and reads no more afterwards.
class DiskBackedAudioSampleSource : public AudioSampleSource {
public:
    static constexpr int floatStride = 4;

    // Opens the file; throws std::system_error when it cannot be opened. An empty file gives an empty
    // source.
    static DiskBackedAudioSampleSource open(const std::filesystem::path &file);

    const std::filesystem::path &fileURL() const noexcept { return fileURL_; }
    std::size_t byteCount() const noexcept { return byteCount_; }

    std::int64_t sampleCount() const override { return sampleCount_; }
    // Throws std::system_error when the file can no longer be read in full.
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override;

    // Removes the file; a file that is already gone, or cannot be removed, is no failure.
    void cleanup() const noexcept;

private:
    class FileDescriptor;

    DiskBackedAudioSampleSource(std::shared_ptr<const FileDescriptor> file, std::size_t byteCount,
                                std::filesystem::path path);

    std::shared_ptr<const FileDescriptor> file_;
    std::size_t byteCount_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
};

} // namespace sonvale
