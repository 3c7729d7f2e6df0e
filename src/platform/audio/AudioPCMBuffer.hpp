#pragma once

#include "platform/audio/AudioFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonvale::platform::audio {

// A block of PCM frames in one format with a fixed capacity and a current length. Non-interleaved
// buffers hold one plane per channel; interleaved ones one plane of frames, so a channel's samples are
// `stride()` apart.
class AudioPCMBuffer {
public:
    // None when the format is not usable, or when one channel's bytes would not fit a 32-bit size
    // (the bound the capture and file APIs share), or when memory runs out.
    static std::optional<AudioPCMBuffer> make(const AudioFormat &format, std::uint32_t frameCapacity);

    const AudioFormat &format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
    std::uint32_t frameLength() const noexcept { return frameLength_; }
    // Throws std::invalid_argument beyond the capacity.
    void setFrameLength(std::uint32_t frameLength);

    // Distance between two consecutive samples of one channel.
    std::size_t stride() const noexcept { return format_.interleaved ? format_.channelCount : 1; }
    // The first sample of a channel, or null when the buffer holds another sample kind or the channel
    // does not exist.
    float *floatChannelData(std::uint32_t channel) noexcept;
    const float *floatChannelData(std::uint32_t channel) const noexcept;
    std::int16_t *int16ChannelData(std::uint32_t channel) noexcept;
    const std::int16_t *int16ChannelData(std::uint32_t channel) const noexcept;

    // One sample as a float in [-1, 1) whatever the sample kind.
    float sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const noexcept;

private:
    AudioPCMBuffer(const AudioFormat &format, std::uint32_t frameCapacity);
    std::size_t channelOffset(std::uint32_t channel) const noexcept;

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<float> floats_;
    std::vector<std::int16_t> int16s_;
};

} // namespace sonvale::platform::audio
