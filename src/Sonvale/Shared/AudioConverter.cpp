/*
 * Turns audio files, buffers and plain sample arrays into mono or target-format float samples at
 * the target rate. Files are read in chunks, mixed to mono and resampled once as a whole; arrays
 * are wrapped in a mono buffer; both then meet buffers in convertBuffer. That step uses the
 * platform converter for one or two channels and the hand-written averaging and interpolation for
 * more. Failures of the platform converter are rethrown as AudioConverterError, while errors from
 * opening or reading a file pass through unchanged.
 */
#include "Sonvale/Shared/AudioConverter.hpp"

#include "Sonvale/Shared/AudioConverterError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace sonvale {

using platform::audio::AudioFile;
using platform::audio::AudioFormatConverter;
using platform::audio::CommonFormat;

namespace {

constexpr double kWorkingSampleRate = 16000;
constexpr std::uint32_t kDrainFrames = 4096;
// A buffer's frame count is a 32-bit number.
constexpr double kMaximumFrames = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMinimumFileChunkFrames = 4096;
// Reserving for a length a damaged header claims must not itself exhaust memory.
constexpr std::int64_t kMaximumReservedSamples = std::int64_t{1} << 27;

AudioConverter::AudioFormat workingFormat(double sampleRate) {
    return AudioConverter::AudioFormat::float32(sampleRate, 1);
}

// Results are float arrays, so only float targets can carry them.
AudioConverter::AudioFormat validTarget(const AudioConverter::AudioFormat &format) {
    // Checked while the constructor initialises its members, so no converter object exists with a
    // target it cannot serve.
    if (!format.isValid() || format.commonFormat != CommonFormat::float32)
        throw AudioConverterError::failedToCreateConverter();
    return format;
}

AudioConverter::AudioPCMBuffer makeBuffer(const AudioConverter::AudioFormat &format, double frameCapacity) {
    // The capacity arrives as a double so that an oversized value is caught before it is narrowed
    // to 32 bits. The negated form also rejects NaN, for which both comparisons are false.
    if (!(frameCapacity >= 0 && frameCapacity <= kMaximumFrames))
        throw AudioConverterError::failedToCreateBuffer();
    auto buffer = AudioConverter::AudioPCMBuffer::make(format, static_cast<std::uint32_t>(frameCapacity));
    if (!buffer)
        throw AudioConverterError::failedToCreateBuffer();
    return std::move(*buffer);
}

std::unique_ptr<AudioFormatConverter> makePlatformConverter(const AudioConverter::AudioFormat &from,
                                                            const AudioConverter::AudioFormat &to) {
    try {
        return std::make_unique<AudioFormatConverter>(from, to);
    } catch (const platform::Error &) {
        throw AudioConverterError::failedToCreateConverter();
    }
}

// Hands the platform converter one buffer, then reports the end of the stream.
AudioFormatConverter::InputBlock oneShotFeeder(const AudioConverter::AudioPCMBuffer &buffer) {
    // The closure refers to the buffer, which must outlive it, and carries the flag that remembers
    // the hand-over. A conversion made of several calls has to use the same feeder, since a new
    // one would supply the audio again.
    return [&buffer, supplied = false](
               std::uint32_t,
               AudioFormatConverter::InputStatus &status) mutable -> const AudioConverter::AudioPCMBuffer * {
        if (supplied) {
            status = AudioFormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        supplied = true;
        status = AudioFormatConverter::InputStatus::haveData;
        return &buffer;
    };
}

AudioFormatConverter::OutputStatus convertOnce(AudioFormatConverter &converter, AudioConverter::AudioPCMBuffer &output,
                                               const AudioFormatConverter::InputBlock &feeder) {
    try {
        return converter.convert(output, feeder);
    } catch (const platform::Error &) {
        // The platform error travels inside the new one, so the cause is not lost.
        throw AudioConverterError::conversionFailed(std::current_exception());
    }
}

void append(std::vector<float> &samples, const std::vector<float> &more) {
    samples.insert(samples.end(), more.begin(), more.end());
}

} // namespace

AudioConverter::AudioConverter() : AudioConverter(workingFormat(kWorkingSampleRate)) {}

AudioConverter::AudioConverter(double sampleRate, bool debug) : AudioConverter(workingFormat(sampleRate), debug) {}

AudioConverter::AudioConverter(const AudioFormat &targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(validTarget(targetFormat)), debug_(debug) {}

bool AudioConverter::isTargetFormat(const AudioFormat &format) const {
    return format == targetFormat_;
}

// Reads channel 0 alone, so audio of several channels has to be mixed beforehand if the others
// matter. A buffer without float data gives an empty result, just as one without frames does.
std::vector<float> AudioConverter::extractFloatArray(const AudioPCMBuffer &buffer) {
    const float *samples = buffer.floatChannelData(0);
    if (!samples || buffer.frameLength() == 0)
        return {};
    std::vector<float> result(buffer.frameLength());
    // The stride is the distance between two samples of one channel: with a stride of 2, the
    // samples at 0, 2, 4 and so on are taken.
    const std::size_t stride = buffer.stride();
    if (stride == 1)
        std::copy_n(samples, result.size(), result.begin());
    else
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = samples[i * stride];
    return result;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path &file) const {
    AudioFile reader(file);
    const AudioFormat format = reader.processingFormat();
    const auto wholeRate = static_cast<std::uint32_t>(format.sampleRate);
    // About one second of audio per read, but at least 4096 frames: a 44100 Hz file is read 44100
    // frames at a time, a 2000 Hz file 4096.
    const std::uint32_t chunkFrames = std::max(kMinimumFileChunkFrames, wholeRate);
    AudioPCMBuffer chunk = makeBuffer(format, chunkFrames);

    std::vector<float> samples;
    // A negative length counts as 0. The cap is 134217728 samples, or 512 MiB of floats; longer
    // audio still loads, with the vector growing as needed.
    samples.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(reader.length(), 0, kMaximumReservedSamples)));
    for (;;) {
        try {
            reader.read(chunk, chunkFrames);
        } catch (const platform::Error &) {
            // Audio already read is worth more than the error of a damaged tail.
            if (samples.empty())
                throw;
            break;
        }
        // A read that delivers no frames marks the end of the file.
        if (chunk.frameLength() == 0)
            break;
        append(samples, extractMonoFloat32(chunk));
    }
    if (samples.empty())
        return {};
    // The samples are mono floats by now, so only the rate can still differ. Resampling the joined
    // signal, not each chunk, avoids seams at the chunk borders.
    if (format.sampleRate != targetFormat_.sampleRate)
        return resampleWithAVAudio(samples, format.sampleRate, targetFormat_.sampleRate);
    return samples;
}

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer &buffer) const {
    // Compares the whole format, not just the rate, so a buffer of another layout at the right
    // rate is still converted.
    if (isTargetFormat(buffer.format()))
        return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(const std::vector<float> &samples, double sampleRate) const {
    // Comes before any look at the rate, so an empty array gives an empty result even with an
    // unusable rate.
    if (samples.empty())
        return {};
    if (sampleRate == targetFormat_.sampleRate)
        return samples;
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resampleWithAVAudio(const std::vector<float> &samples, double sourceRate,
                                                       double targetRate) const {
    const AudioFormat sourceFormat = workingFormat(sourceRate);
    const AudioFormat destinationFormat = workingFormat(targetRate);
    if (!sourceFormat.isValid() || !destinationFormat.isValid())
        throw AudioConverterError::failedToCreateSourceFormat();
    // Throws when there are more samples than a 32-bit frame count can express.
    AudioPCMBuffer buffer = makeBuffer(sourceFormat, static_cast<double>(samples.size()));
    // The frame length says how much of the buffer is audio, and convertBuffer computes its output
    // size from it.
    buffer.setFrameLength(buffer.frameCapacity());
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    return convertBuffer(buffer, destinationFormat);
}

std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer &buffer, const AudioFormat &format) const {
    // Mono and stereo go on to the platform converter; audio with more channels is averaged to a
    // single one, whatever channel count the target has.
    if (buffer.format().channelCount > 2)
        return linearResample(buffer, format);
    const auto converter = makePlatformConverter(buffer.format(), format);
    converter->setResamplerQuality(AudioFormatConverter::ResamplerQuality::mastering);

    // Rounded up so that a partial last frame has room: 1000 frames from 48000 Hz to 16000 Hz give
    // 333.33, hence 334.
    const double expected = std::ceil(format.sampleRate / buffer.format().sampleRate * buffer.frameLength());
    AudioPCMBuffer first = makeBuffer(format, expected);
    std::vector<float> samples;
    samples.reserve(first.frameCapacity());

    // One feeder serves all the calls below: it gives the buffer to the first request and reports
    // the end of the stream to later ones, which lets the resampler flush.
    const auto feeder = oneShotFeeder(buffer);
    convertOnce(*converter, first, feeder);
    append(samples, extractFloatArray(first));
    // Drained at least once: the resampler holds back the tail of the signal until it sees the end.
    AudioPCMBuffer tail = makeBuffer(format, kDrainFrames);
    while (convertOnce(*converter, tail, feeder) != AudioFormatConverter::OutputStatus::endOfStream)
        append(samples, extractFloatArray(tail));
    // The call that reports the end may deliver samples as well, and the loop leaves before
    // appending them.
    append(samples, extractFloatArray(tail));

    if (debug_)
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(samples.size()) + " samples, ratio: " +
                      platform::formatNumber(static_cast<double>(samples.size()) / buffer.frameLength()));
    return samples;
}

std::vector<float> AudioConverter::linearResample(const AudioPCMBuffer &buffer, const AudioFormat &format) const {
    const std::uint32_t channels = buffer.format().channelCount;
    // Averaging needs float channels; without them there is nothing to read.
    if (!buffer.floatChannelData(0))
        throw AudioConverterError::failedToCreateBuffer();
    const std::uint32_t frames = buffer.frameLength();
    std::vector<float> mixed(frames);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float sum = 0;
        // Indexing through the stride makes the same loop work for interleaved and separate
        // channels.
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            sum += buffer.floatChannelData(channel)[std::size_t{i} * buffer.stride()];
        // Dividing by the channel count keeps the mix within the range of its inputs: 0.4, 0.2, 0
        // and 0.2 sum to 0.8 and give 0.2.
        mixed[i] = sum * scale;
    }
    const double inputRate = buffer.format().sampleRate;
    const double outputRate = format.sampleRate;
    if (frames == 0 || inputRate == outputRate)
        return mixed;
    // Has to precede the division by the output rate below.
    if (!format.isValid())
        throw AudioConverterError::failedToCreateConverter();

    // Input frames per output frame. From 48000 Hz to 16000 Hz it is 3, so 1000 frames become 333,
    // the fraction being cut off.
    const double ratio = inputRate / outputRate;
    const double length = std::trunc(frames / ratio);
    if (!(length <= kMaximumFrames))
        throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> output(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < output.size(); ++i) {
        // Each output sample lies between two input samples and is weighted by its distance to
        // them. From 44100 Hz to 16000 Hz the ratio is 2.75625, so output 1 is 0.24375 of input 2
        // plus 0.75625 of input 3.
        const double position = ratio * static_cast<double>(i);
        const auto index = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(index));
        // The last input sample has no successor and is repeated instead. Doubling the rate of 4
        // frames puts output 7 at position 3.5, which takes input 3 as it is.
        if (index + 1 < frames)
            output[i] = (1 - fraction) * mixed[index] + fraction * mixed[index + 1];
        else if (index < frames)
            output[i] = mixed[index];
    }
    if (debug_)
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      platform::formatNumber(inputRate) + "Hz → " + platform::formatNumber(outputRate) + "Hz");
    return output;
}

// Changes the layout and keeps the sample rate; resampleAudioFile calls it for each chunk and
// adjusts the rate afterwards.
std::vector<float> AudioConverter::extractMonoFloat32(const AudioPCMBuffer &buffer) const {
    if (buffer.frameLength() == 0)
        return {};
    const AudioFormat &format = buffer.format();
    // Audio already in the working layout is just copied, which spares building a converter for
    // each chunk.
    if (format.channelCount == 1 && format.commonFormat == CommonFormat::float32 && !format.interleaved)
        return extractFloatArray(buffer);
    const AudioFormat mono = workingFormat(format.sampleRate);
    if (!mono.isValid())
        throw AudioConverterError::failedToCreateSourceFormat();
    const auto converter = makePlatformConverter(format, mono);
    // With the rate unchanged the output needs no more frames than the input buffer can hold, and
    // no tail is drained as in convertBuffer.
    AudioPCMBuffer output = makeBuffer(mono, buffer.frameCapacity());
    convertOnce(*converter, output, oneShotFeeder(buffer));
    return extractFloatArray(output);
}

} // namespace sonvale
