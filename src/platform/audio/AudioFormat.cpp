#include "platform/audio/AudioFormat.hpp"

#include <charconv>
#include <cmath>

namespace sonvale::platform::audio {

namespace {

// Channel counts beyond this are not audio formats any decoder produces; refusing them keeps the
// frame-size arithmetic of buffers far from overflow.
constexpr std::uint32_t kMaximumChannelCount = 1024;
// Far above any real rate, and low enough that rate × frames stays exact in a double.
constexpr double kMaximumSampleRate = 1e9;

} // namespace

AudioFormat AudioFormat::float32(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat{sampleRate, channelCount, CommonFormat::float32, false};
}

bool AudioFormat::isValid() const noexcept {
    return std::isfinite(sampleRate) && sampleRate > 0 && sampleRate <= kMaximumSampleRate && channelCount > 0 &&
           channelCount <= kMaximumChannelCount;
}

std::uint32_t AudioFormat::bytesPerSample() const noexcept {
    return commonFormat == CommonFormat::float32 ? 4 : 2;
}

std::string AudioFormat::description() const {
    char rate[32];
    auto end = std::to_chars(rate, rate + sizeof rate, sampleRate).ptr;
    return std::to_string(channelCount) + " ch, " + std::string(rate, end) + " Hz, " +
           (commonFormat == CommonFormat::float32 ? "Float32" : "Int16") + ", " +
           (interleaved ? "interleaved" : "deinterleaved");
}

} // namespace sonvale::platform::audio
