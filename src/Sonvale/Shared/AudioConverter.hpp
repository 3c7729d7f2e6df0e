#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/audio/AudioFormat.hpp"

#include <filesystem>
#include <vector>

namespace sonvale::platform::audio {
class AudioPCMBuffer;
}

namespace sonvale {

// Turns audio files, PCM buffers and bare samples into the package's working form: 32-bit float mono
// samples at the target rate (16 kHz unless told otherwise). Holds no mutable state, so one converter
// may serve several threads; each conversion makes its own platform converter.
class AudioConverter {
public:
    using AudioFormat = platform::audio::AudioFormat;
    using AudioPCMBuffer = platform::audio::AudioPCMBuffer;

    // The working format at 16,000 Hz.
    AudioConverter();
    // Float mono at `sampleRate`; throws AudioConverterError::failedToCreateConverter for a rate that
    // is not a positive finite number.
    explicit AudioConverter(double sampleRate, bool debug = false);
    // An explicit target format; throws failedToCreateConverter when it is unusable or not float.
    explicit AudioConverter(const AudioFormat &targetFormat, bool debug = false);

    const AudioFormat &targetFormat() const noexcept { return targetFormat_; }

    // The whole file as mono samples at the target rate. Opening the file throws the audio layer's
    // error unchanged; a read failure after some audio was read ends the reading with that audio.
    std::vector<float> resampleAudioFile(const std::filesystem::path &file) const;
    // The buffer's samples in the target format: its first channel when already in the target format.
    std::vector<float> resampleBuffer(const AudioPCMBuffer &buffer) const;
    // Mono samples at `sampleRate` brought to the target rate; unchanged at that rate already.
    std::vector<float> resample(const std::vector<float> &samples, double sampleRate) const;

    // True when the rate, channel count, sample kind and layout equal the target's.
    bool isTargetFormat(const AudioFormat &format) const;
    // The first channel of a float buffer (empty for other buffers or no frames).
    static std::vector<float> extractFloatArray(const AudioPCMBuffer &buffer);
    // The buffer converted to `format`'s rate as mono floats. More than two channels are mixed and
    // interpolated linearly; otherwise the platform converter resamples at its highest quality.
    std::vector<float> convertBuffer(const AudioPCMBuffer &buffer, const AudioFormat &format) const;
    // Mono samples from one rate to another.
    std::vector<float> resampleWithAVAudio(const std::vector<float> &samples, double sourceRate,
                                           double targetRate) const;

private:
    std::vector<float> linearResample(const AudioPCMBuffer &buffer, const AudioFormat &format) const;
    std::vector<float> extractMonoFloat32(const AudioPCMBuffer &buffer) const;

    AppLogger logger_;
    AudioFormat targetFormat_;
    bool debug_ = false;
};

} // namespace sonvale
