#include "platform/audio/WAVFileWriter.hpp"

#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

namespace sonvale::platform::audio {

namespace {

SNDFILE *handle(void *file) {
    return static_cast<SNDFILE *>(file);
}

template <typename T> const T *channelData(const AudioPCMBuffer &buffer, std::uint32_t channel);
template <> const float *channelData(const AudioPCMBuffer &buffer, std::uint32_t channel) {
    return buffer.floatChannelData(channel);
}
template <> const std::int16_t *channelData(const AudioPCMBuffer &buffer, std::uint32_t channel) {
    return buffer.int16ChannelData(channel);
}

// The buffer's frames laid out interleaved, as the file stores them.
template <typename T> std::vector<T> interleaved(const AudioPCMBuffer &buffer) {
    const std::uint32_t channels = buffer.format().channelCount;
    std::vector<T> frames(std::size_t{buffer.frameLength()} * channels);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const T *in = channelData<T>(buffer, channel);
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
            frames[std::size_t{i} * channels + channel] = in[std::size_t{i} * buffer.stride()];
    }
    return frames;
}

} // namespace

WAVFileWriter::WAVFileWriter(const std::filesystem::path &path, double sampleRate, std::uint32_t channelCount)
    : path_(path), sampleRate_(0), channelCount_(channelCount) {
    // The header holds the byte rate (rate × 2 × channels) in 32 bits.
    const bool representable = std::isfinite(sampleRate) && sampleRate >= 0.5 && sampleRate < 2147483647.0 &&
                               channelCount >= 1 && channelCount <= 1024;
    if (!representable || std::uint64_t(std::lround(sampleRate)) * 2 * channelCount > 0xFFFFFFFFull)
        throw AudioError(AudioErrorCode::invalidFormat, "A WAV file can't hold " + std::to_string(channelCount) +
                                                            " channels at " + std::to_string(sampleRate) + " Hz");
    sampleRate_ = static_cast<std::uint32_t>(std::lround(sampleRate));
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate_);
    info.channels = static_cast<int>(channelCount);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw AudioError(AudioErrorCode::fileWriteFailed,
                         "Couldn't create WAV file " + path.string() + ": " + sf_strerror(nullptr));
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    file_ = file;
}

WAVFileWriter::~WAVFileWriter() {
    close();
}

void WAVFileWriter::close() noexcept {
    if (file_)
        sf_close(handle(file_));
    file_ = nullptr;
}

void WAVFileWriter::write(const AudioPCMBuffer &buffer) {
    if (!file_)
        throw AudioError(AudioErrorCode::fileWriteFailed, "WAV file " + path_.string() + " is closed");
    if (buffer.format().channelCount != channelCount_)
        throw AudioError(AudioErrorCode::fileWriteFailed, "WAV file " + path_.string() + " has " +
                                                              std::to_string(channelCount_) + " channels, the buffer " +
                                                              std::to_string(buffer.format().channelCount));
    if (buffer.frameLength() == 0)
        return;
    sf_count_t written = 0;
    if (buffer.format().commonFormat == CommonFormat::int16)
        written = sf_writef_short(handle(file_), interleaved<std::int16_t>(buffer).data(), buffer.frameLength());
    else
        written = sf_writef_float(handle(file_), interleaved<float>(buffer).data(), buffer.frameLength());
    if (written > 0)
        length_ += written;
    if (written != buffer.frameLength())
        throw AudioError(AudioErrorCode::fileWriteFailed,
                         "Couldn't write to WAV file " + path_.string() + ": " + sf_strerror(handle(file_)));
}

} // namespace sonvale::platform::audio
