#pragma once

#include "platform/audio/AudioFormat.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace sonvale::platform::audio {

class AudioPCMBuffer;

// Converts PCM audio from one format to another: sample kind, layout, channel count and rate. Input is
// pulled through a callback, so a caller can feed a whole file, one buffer, or a live stream that has
// nothing for now. Rate conversion keeps its filter history between calls until `reset()`; the
// output of a stream is the same however the input was cut into buffers.
//
// Channels: to mono, the mean of all channels; from mono, the one channel copied to every output
// channel; otherwise the first channels are kept and missing ones are silent.
class AudioFormatConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream };
    enum class ResamplerQuality { standard, mastering };

    // Asked for more input with a hint of how many frames would fill the output. Returns a buffer in
    // the input format with `status` haveData, or null with noDataNow or endOfStream. A returned buffer
    // must stay valid until the next call of the callback or the end of `convert`.
    using InputBlock = std::function<const AudioPCMBuffer *(std::uint32_t framesWanted, InputStatus &status)>;

    // The most a file's conversion may multiply its number of frames by. Real recordings are never
    // below a few kHz; a file claiming 1 Hz would grow sixteen thousand times on its way to 16 kHz, in
    // memory and on disk, for no audio worth hearing.
    static constexpr double maximumRateIncrease = 16;
    // Throws AudioError(invalidFormat) naming the lowest acceptable rate when converting a file at
    // `inputRate` to `outputRate` would multiply it by more than maximumRateIncrease.
    static void checkRateIncrease(double inputRate, double outputRate);

    // Throws AudioError(invalidFormat) when either format is unusable.
    AudioFormatConverter(const AudioFormat &inputFormat, const AudioFormat &outputFormat);
    ~AudioFormatConverter();
    AudioFormatConverter(const AudioFormatConverter &) = delete;
    AudioFormatConverter &operator=(const AudioFormatConverter &) = delete;

    const AudioFormat &inputFormat() const noexcept;
    const AudioFormat &outputFormat() const noexcept;
    // Takes effect from the next `convert` after construction or `reset()`.
    void setResamplerQuality(ResamplerQuality quality);

    // Fills `output` (in the output format) from its start as far as its capacity allows. Returns
    // haveData while more may follow, inputRanDry when the callback had nothing for now and no frame was
    // produced, endOfStream once the input has ended and everything is out (the last frames may come
    // with it). Throws AudioError(conversionFailed) for a buffer in the wrong format or a resampler
    // failure.
    OutputStatus convert(AudioPCMBuffer &output, const InputBlock &input);

    // Forgets buffered audio and filter history, so the converter can take a new stream.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonvale::platform::audio
