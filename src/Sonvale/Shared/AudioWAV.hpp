#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale::AudioWAV {

// The complete bytes of a 16-bit PCM mono WAV file holding `samples`. With `normalize` the samples are
// first scaled so that the loudest finite one reaches full scale. A NaN or infinite sample is written
// as 0. Throws AudioConverterError::conversionFailed
// when the rate is not at least 1 Hz and finite, or when the rate or the data size does not fit the
// header's 32-bit fields.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);

} // namespace sonvale::AudioWAV
