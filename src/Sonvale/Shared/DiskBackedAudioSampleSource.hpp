#pragma once

#include "Sonvale/Shared/AudioSampleSource.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace sonvale {

// A sample source over a headerless file of native 32-bit floats, mapped into memory. Copies share
// the mapping (it is released with the last of them) and the file; none removes the file by itself:
// its owner calls `cleanup()` when done, and reads no more afterwards.
class DiskBackedAudioSampleSource : public AudioSampleSource {
public:
    static constexpr int floatStride = 4;

    // Maps the file; throws std::system_error when it cannot be opened or mapped. An empty file gives
    // an empty source.
    static DiskBackedAudioSampleSource map(const std::filesystem::path &file);

    const std::filesystem::path &fileURL() const noexcept { return fileURL_; }
    std::size_t mappedByteCount() const noexcept { return mappedByteCount_; }

    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override;

    // Removes the file; a file that is already gone, or cannot be removed, is no failure.
    void cleanup() const noexcept;

private:
    DiskBackedAudioSampleSource(std::shared_ptr<const std::byte> mappedData, std::size_t byteCount,
                                std::filesystem::path file);

    std::shared_ptr<const std::byte> mappedData_;
    std::size_t mappedByteCount_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
};

} // namespace sonvale
