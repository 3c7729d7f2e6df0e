#pragma once

#include <cstdint>
#include <string>

namespace sonvale::platform::audio {

// The sample kinds a PCM buffer may hold.
enum class CommonFormat { float32, int16 };

// A linear PCM format: rate, channel count, sample kind and layout. A format is usable only when
// `isValid()`; operations that need a usable format (buffers, converters) refuse the others, so a
// rate of 0 or NaN never reaches arithmetic that would divide by it or truncate it.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    CommonFormat commonFormat = CommonFormat::float32;
    bool interleaved = false;

    // 32-bit float, non-interleaved: the layout every decoded file is delivered in.
    static AudioFormat float32(double sampleRate, std::uint32_t channelCount);

    bool isValid() const noexcept;
    std::uint32_t bytesPerSample() const noexcept;
    // For example "2 ch, 44100 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AudioFormat &) const = default;
};

} // namespace sonvale::platform::audio
