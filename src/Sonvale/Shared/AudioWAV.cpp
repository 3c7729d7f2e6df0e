#include "Sonvale/Shared/AudioWAV.hpp"

#include "Sonvale/Shared/AudioConverterError.hpp"
#include "platform/audio/AudioError.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale::AudioWAV {

namespace {

constexpr std::uint64_t kMaximumField = 0xFFFFFFFFull;
constexpr std::uint64_t kHeaderBytesAfterSizeField = 36;

[[noreturn]] void refuse(const std::string &reason) {
    using platform::audio::AudioError;
    using platform::audio::AudioErrorCode;
    throw AudioConverterError::conversionFailed(
        std::make_exception_ptr(AudioError(AudioErrorCode::invalidFormat, reason)));
}

// The rate as the header stores it: truncated, at least 1 Hz, and with room for twice its value.
std::uint32_t headerRate(double sampleRate) {
    if (!(std::isfinite(sampleRate) && sampleRate >= 1 && std::trunc(sampleRate) * 2 <= double(kMaximumField)))
        refuse("A WAV file can't have a sample rate of " + platform::formatNumber(sampleRate) + " Hz");
    return static_cast<std::uint32_t>(sampleRate);
}

void put(std::vector<std::uint8_t> &bytes, const char (&tag)[5]) {
    bytes.insert(bytes.end(), tag, tag + 4);
}

void put(std::vector<std::uint8_t> &bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A NaN or an infinity is no level at all: it becomes silence, never full scale. The engines refuse
// such audio before it gets here; this is the last guard for any other caller.
std::int16_t pcm16(float sample) {
    if (!std::isfinite(sample))
        return 0;
    return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

} // namespace

std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
    const std::uint32_t rate = headerRate(sampleRate);
    const std::uint64_t dataBytes = std::uint64_t{samples.size()} * 2;
    if (dataBytes + kHeaderBytesAfterSizeField > kMaximumField)
        refuse("A WAV file can't hold " + std::to_string(samples.size()) + " samples");

    // Only finite samples set the peak, so one infinity cannot scale the rest down to silence.
    float peak = samples.empty() ? 1.0f : 0.0f;
    for (float sample : samples)
        if (std::isfinite(sample))
            peak = std::max(peak, std::fabs(sample));
    const bool scale = normalize && peak > 0;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + dataBytes);
    put(bytes, "RIFF");
    put(bytes, static_cast<std::uint32_t>(kHeaderBytesAfterSizeField + dataBytes), 4);
    put(bytes, "WAVE");
    put(bytes, "fmt ");
    put(bytes, 16, 4);
    put(bytes, 1, 2);
    put(bytes, 1, 2);
    put(bytes, rate, 4);
    put(bytes, rate * 2, 4);
    put(bytes, 2, 2);
    put(bytes, 16, 2);
    put(bytes, "data");
    put(bytes, static_cast<std::uint32_t>(dataBytes), 4);
    for (float sample : samples)
        put(bytes, static_cast<std::uint16_t>(pcm16(scale ? sample / peak : sample)), 2);
    return bytes;
}

} // namespace sonvale::AudioWAV
