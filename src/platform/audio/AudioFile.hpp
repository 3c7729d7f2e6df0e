#pragma once

#include "platform/audio/AudioFormat.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace sonvale::platform::audio {

class AudioPCMBuffer;

// Reads any audio file, or the audio of a video recording, as 32-bit float non-interleaved frames at
// the file's own rate and channel count. The file's best audio stream is decoded; other streams are
// skipped without decoding. One reader serves one thread at a time.
class AudioFile {
public:
    // Throws AudioError(fileOpenFailed) when the path is not a readable file with a decodable audio
    // stream. The path is always taken as a local file, never as a network or device address.
    explicit AudioFile(const std::filesystem::path &path);
    ~AudioFile();
    AudioFile(const AudioFile &) = delete;
    AudioFile &operator=(const AudioFile &) = delete;

    const std::filesystem::path &path() const noexcept;
    // The layout frames are read in: 32-bit float, non-interleaved, the file's rate and channels.
    const AudioFormat &processingFormat() const noexcept;
    // Length in frames as the container states it; an estimate for formats whose length is only
    // known after decoding (0 when unknown). Reading always goes on to the real end of the stream.
    std::int64_t length() const noexcept;
    // Frames read so far.
    std::int64_t framePosition() const noexcept;

    // Reads up to `frameCount` frames (at most the buffer's capacity) into `buffer`, whose format must
    // be the processing format, and sets its frame length; 0 frames at the end of the stream. Throws
    // AudioError(fileReadFailed) on a read or decoding failure; damaged packets are skipped.
    void read(AudioPCMBuffer &buffer, std::uint32_t frameCount);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonvale::platform::audio
