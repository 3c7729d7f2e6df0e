/*
 * Stores PCM samples in one flat vector, of floats or of int16s according to the format, while the
 * other vector stays empty. `make` checks the format and size before constructing, and
 * `channelOffset` together with `stride` maps a channel and frame to an index for both layouts.
 */
#include "platform/audio/AudioPCMBuffer.hpp"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace sonvale::platform::audio {

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat &format, std::uint32_t frameCapacity) {
    if (!format.isValid())
        return std::nullopt;
    // 64 bits hold the product even at the largest capacity and channel count. Interleaved frames
    // count whole, since all channels share one plane: 48000 stereo int16 frames take 48000 × 2 ×
    // 2 = 192000 bytes.
    const std::uint64_t channelBytes =
        std::uint64_t{frameCapacity} * format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
    if (channelBytes > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    try {
        return AudioPCMBuffer(format, frameCapacity);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat &format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    const std::size_t samples = std::size_t{frameCapacity} * format.channelCount;
    if (format.commonFormat == CommonFormat::float32)
        floats_.assign(samples, 0.0f);
    else
        int16s_.assign(samples, 0);
}

// Only the count changes; samples beyond the new length keep their values.
void AudioPCMBuffer::setFrameLength(std::uint32_t frameLength) {
    if (frameLength > frameCapacity_)
        throw std::invalid_argument("frame length beyond the buffer's capacity");
    frameLength_ = frameLength;
}

// Planes are spaced by capacity, not length, so changing the length moves nothing: with capacity
// 1024, channel 1 starts at sample 1024, or at 1 when interleaved.
std::size_t AudioPCMBuffer::channelOffset(std::uint32_t channel) const noexcept {
    return format_.interleaved ? channel : std::size_t{channel} * frameCapacity_;
}

float *AudioPCMBuffer::floatChannelData(std::uint32_t channel) noexcept {
    return const_cast<float *>(std::as_const(*this).floatChannelData(channel));
}

const float *AudioPCMBuffer::floatChannelData(std::uint32_t channel) const noexcept {
    if (format_.commonFormat != CommonFormat::float32 || channel >= format_.channelCount)
        return nullptr;
    return floats_.data() + channelOffset(channel);
}

std::int16_t *AudioPCMBuffer::int16ChannelData(std::uint32_t channel) noexcept {
    return const_cast<std::int16_t *>(std::as_const(*this).int16ChannelData(channel));
}

const std::int16_t *AudioPCMBuffer::int16ChannelData(std::uint32_t channel) const noexcept {
    if (format_.commonFormat != CommonFormat::int16 || channel >= format_.channelCount)
        return nullptr;
    return int16s_.data() + channelOffset(channel);
}

// Neither index is checked, so both must be in range. Floats come back as stored; int16 -32768
// gives -1 and 16384 gives 0.5.
float AudioPCMBuffer::sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const noexcept {
    const std::size_t index = channelOffset(channel) + std::size_t{frame} * stride();
    if (format_.commonFormat == CommonFormat::float32)
        return floats_[index];
    return static_cast<float>(int16s_[index]) / 32768.0f;
}

} // namespace sonvale::platform::audio
