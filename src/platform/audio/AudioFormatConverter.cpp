/*
 * Turns PCM buffers of one format into another on demand: `convert` first drains the frames left
 * in `pending`, and calls the input callback only when none are left. Each delivered buffer goes
 * through `take`, which mixes it to the output's channels at the input rate, resamples it if the
 * rates differ and leaves interleaved floats in `pending`. `storeFrames` then writes those in the
 * output's sample kind and layout. At the end of the input `finish` flushes the resampler's tail
 * through the same path. `pending`, the filter history and the ended flag outlive a call, so a new
 * stream needs `reset` first.
 */
#include "platform/audio/AudioFormatConverter.hpp"

#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sonvale::platform::audio {

namespace {

// Interleaved float frames at the input rate in the output's channel layout.
void mixChannels(const AudioPCMBuffer &buffer, std::uint32_t outputChannels, std::vector<float> &mixed) {
    const std::uint32_t frames = buffer.frameLength();
    const std::uint32_t inputChannels = buffer.format().channelCount;
    // The zero fill is what makes output channels without a source silent, and widening to size_t
    // first keeps the product out of 32-bit arithmetic.
    mixed.assign(std::size_t{frames} * outputChannels, 0.0f);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        float *out = mixed.data() + std::size_t{frame} * outputChannels;
        // The mean rather than the sum keeps the mix within the range of its sources: 0.5 and
        // -0.25 give 0.125.
        if (outputChannels == 1 && inputChannels > 1) {
            float sum = 0;
            for (std::uint32_t channel = 0; channel < inputChannels; ++channel)
                sum += buffer.sampleAsFloat(channel, frame);
            out[0] = sum / static_cast<float>(inputChannels);
        } else if (inputChannels == 1) {
            std::fill(out, out + outputChannels, buffer.sampleAsFloat(0, frame));
        } else {
            // Six channels to two keeps channels 0 and 1; two to four writes 0 and 1 and leaves 2
            // and 3 at zero.
            for (std::uint32_t channel = 0; channel < std::min(inputChannels, outputChannels); ++channel)
                out[channel] = buffer.sampleAsFloat(channel, frame);
        }
    }
}

// NaN is handled first because clamping passes it through and rounding it to an integer has no
// defined value. Clamping comes before scaling so the cast can't overflow: 1.7 becomes 1.0 and
// then 32767, and -1.0 becomes -32767, so -32768 is not produced.
std::int16_t toInt16(float sample) {
    if (std::isnan(sample))
        return 0;
    return static_cast<std::int16_t>(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// Writes interleaved frames into the output buffer from frame `at`.
void storeFrames(const float *frames, std::uint32_t count, AudioPCMBuffer &output, std::uint32_t at) {
    const std::uint32_t channels = output.format().channelCount;
    const std::size_t stride = output.stride();
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        // The channel is within the format's count here, so a null plane can only mean that the
        // buffer holds int16 samples.
        if (float *plane = output.floatChannelData(channel)) {
            for (std::uint32_t i = 0; i < count; ++i)
                plane[(std::size_t{at} + i) * stride] = frames[std::size_t{i} * channels + channel];
        } else {
            std::int16_t *samples = output.int16ChannelData(channel);
            for (std::uint32_t i = 0; i < count; ++i)
                samples[(std::size_t{at} + i) * stride] = toInt16(frames[std::size_t{i} * channels + channel]);
        }
    }
}

// Reports a failure during conversion; unusable formats are reported as invalidFormat by the
// constructor instead.
[[noreturn]] void fail(const std::string &description) {
    throw AudioError(AudioErrorCode::conversionFailed, description);
}

} // namespace

// Holds the stream's state between calls. The constructor checks both formats before they are
// stored, so the divisions by rate and channel count below can't be by zero.
struct AudioFormatConverter::Impl {
    AudioFormat input;
    AudioFormat output;
    ResamplerQuality quality = ResamplerQuality::standard;
    soxr_t resampler = nullptr;
    // Converted frames not yet handed out (interleaved, output channels, output rate).
    std::vector<float> pending;
    // Counted in samples, not frames: with 800 stereo samples pending and an offset of 300,
    // `pendingFrames` gives (800 - 300) / 2 = 250.
    std::size_t pendingOffset = 0;
    // Scratch space for `mixChannels`, kept as a member so its allocation is reused from buffer to
    // buffer.
    std::vector<float> mixed;
    // Once set, the callback is not called again until `reset`.
    bool inputEnded = false;

    ~Impl() { destroyResampler(); }

    bool resamples() const { return input.sampleRate != output.sampleRate; }
    std::size_t pendingFrames() const { return (pending.size() - pendingOffset) / output.channelCount; }

    void destroyResampler() {
        if (resampler)
            soxr_delete(resampler);
        resampler = nullptr;
    }

    // Creation waits for the first `convert`, so a quality chosen after construction still counts.
    // With equal rates no resampler exists and frames pass through only the mixing.
    void ensureResampler() {
        if (resampler || !resamples())
            return;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t spec =
            soxr_quality_spec(quality == ResamplerQuality::mastering ? SOXR_VHQ : SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        // The channel count is the output's because mixing has already happened by the time frames
        // get here.
        resampler = soxr_create(input.sampleRate, output.sampleRate, output.channelCount, &error, &io, &spec, nullptr);
        if (error || !resampler) {
            // A null handle lets the next `convert` try the creation again.
            resampler = nullptr;
            fail(std::string("Couldn't create the resampler: ") + (error ? error : "unknown failure"));
        }
    }

    // Runs the resampler over `frames` interleaved frames (null to flush its tail) into `pending`.
    void resample(const float *frames, std::size_t count) {
        const std::size_t channels = output.channelCount;
        const double ratio = output.sampleRate / input.sampleRate;
        std::size_t consumed = 0;
        for (;;) {
            // Room for the expected output plus a margin for frames the filter held back earlier:
            // 100 frames from 8000 to 16000 Hz give 200 + 256 = 456. When flushing, the count is 0
            // and each pass offers 256.
            const std::size_t room = static_cast<std::size_t>(std::ceil((count - consumed) * ratio)) + 256;
            const std::size_t start = pending.size();
            pending.resize(start + room * channels);
            std::size_t used = 0;
            std::size_t produced = 0;
            // Null tells soxr that the input has ended, so with real input the pointer must stay
            // non-null even when no frames are left to consume.
            const float *in = frames ? frames + consumed * channels : nullptr;
            const soxr_error_t error = soxr_process(resampler, in, frames ? count - consumed : 0, &used,
                                                    pending.data() + start, room, &produced);
            // Cuts the unused room off again, so `pending` holds only real frames when the next
            // pass appends or an error is thrown.
            pending.resize(start + produced * channels);
            if (error)
                fail(std::string("Resampling failed: ") + error);
            // A completely filled output may mean that soxr holds more, so the loop goes on after
            // all input is consumed until a pass leaves room over.
            consumed += used;
            // Input is done once it is all consumed; the tail is done once the resampler gives nothing more.
            if (frames ? consumed >= count && produced < room : produced == 0)
                return;
        }
    }

    // Replaces `pending`, so it may run only when that is drained, as `convert` ensures. An empty
    // buffer adds nothing, and `convert` then asks the callback again.
    void take(const AudioPCMBuffer &buffer) {
        if (!(buffer.format() == input))
            fail("Input buffer format " + buffer.format().description() + " differs from the converter's " +
                 input.description());
        pending.clear();
        pendingOffset = 0;
        if (buffer.frameLength() == 0)
            return;
        mixChannels(buffer, output.channelCount, mixed);
        if (resamples())
            resample(mixed.data(), buffer.frameLength());
        else
            pending.swap(mixed);
    }

    // Like `take`, needs `pending` drained. The tail it leaves there is handed out before the end
    // is reported.
    void finish() {
        pending.clear();
        pendingOffset = 0;
        if (resamples())
            resample(nullptr, 0);
        inputEnded = true;
    }
};

// Neither the constructor nor `convert` applies this limit; a caller that wants it must call this
// itself.
void AudioFormatConverter::checkRateIncrease(double inputRate, double outputRate) {
    if (inputRate * maximumRateIncrease >= outputRate)
        return;
    // Rounding up makes the named minimum a rate that passes: for 44100 Hz the bound is 44100 / 16
    // = 2756.25, reported as 2757 Hz.
    const auto hertz = [](double rate) { return std::to_string(static_cast<long long>(std::ceil(rate))) + " Hz"; };
    throw AudioError(AudioErrorCode::invalidFormat, "The audio's sample rate of " + hertz(inputRate) +
                                                        " is too low: at least " +
                                                        hertz(outputRate / maximumRateIncrease) + " is needed");
}

AudioFormatConverter::AudioFormatConverter(const AudioFormat &inputFormat, const AudioFormat &outputFormat)
    : impl_(std::make_unique<Impl>()) {
    if (!inputFormat.isValid() || !outputFormat.isValid())
        throw AudioError(AudioErrorCode::invalidFormat,
                         "No converter from " + inputFormat.description() + " to " + outputFormat.description());
    impl_->input = inputFormat;
    impl_->output = outputFormat;
}

AudioFormatConverter::~AudioFormatConverter() = default;

const AudioFormat &AudioFormatConverter::inputFormat() const noexcept {
    return impl_->input;
}
const AudioFormat &AudioFormatConverter::outputFormat() const noexcept {
    return impl_->output;
}

void AudioFormatConverter::setResamplerQuality(ResamplerQuality quality) {
    impl_->quality = quality;
}

AudioFormatConverter::OutputStatus AudioFormatConverter::convert(AudioPCMBuffer &output, const InputBlock &input) {
    Impl &self = *impl_;
    if (!(output.format() == self.output))
        fail("Output buffer format " + output.format().description() + " differs from the converter's " +
             self.output.description());
    self.ensureResampler();
    // The length starts at 0 and grows with each store, so it matches the frames written even if
    // the callback or a later step throws.
    output.setFrameLength(0);
    std::uint32_t written = 0;
    while (written < output.frameCapacity()) {
        if (const std::size_t available = self.pendingFrames()) {
            const auto count =
                static_cast<std::uint32_t>(std::min<std::size_t>(available, output.frameCapacity() - written));
            storeFrames(self.pending.data() + self.pendingOffset, count, output, written);
            self.pendingOffset += std::size_t{count} * self.output.channelCount;
            written += count;
            output.setFrameLength(written);
            continue;
        }
        // Reached only with `pending` empty, so the tail is already out; frames written in this
        // call come along with the end status.
        if (self.inputEnded)
            return OutputStatus::endOfStream;
        InputStatus status = InputStatus::haveData;
        // Converts the free space into input frames: 1600 free at 16000 Hz from a 48000 Hz input
        // asks for 4800. The cap below keeps the cast to 32 bits defined.
        const double wanted =
            std::ceil((output.frameCapacity() - written) * self.input.sampleRate / self.output.sampleRate);
        const AudioPCMBuffer *buffer = input(
            static_cast<std::uint32_t>(std::min(wanted, double(std::numeric_limits<std::uint32_t>::max()))), status);
        if (status == InputStatus::endOfStream) {
            self.finish();
        } else if (status == InputStatus::noDataNow) {
            // A partly filled output counts as data; the next call starts again at the front of
            // its output.
            return written > 0 ? OutputStatus::haveData : OutputStatus::inputRanDry;
        } else if (!buffer) {
            fail("The input callback reported data but gave no buffer");
        } else {
            self.take(*buffer);
        }
    }
    // The output is full. If the callback has not yet reported the end, this is haveData even
    // after the last frame, and the next call may return endOfStream with no frames.
    return self.inputEnded && self.pendingFrames() == 0 ? OutputStatus::endOfStream : OutputStatus::haveData;
}

void AudioFormatConverter::reset() {
    // The next `convert` creates a new resampler with the quality set by then; the formats stay.
    impl_->destroyResampler();
    impl_->pending.clear();
    impl_->pendingOffset = 0;
    impl_->inputEnded = false;
}

} // namespace sonvale::platform::audio
