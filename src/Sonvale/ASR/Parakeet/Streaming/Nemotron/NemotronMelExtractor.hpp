#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace sonvale {

class AudioMelSpectrogram;

// The log-mel front end of the Nemotron streaming recognizers: 16 kHz, 512-point FFT, 10 ms hop, 25 ms
// symmetric Hann window, pre-emphasis 0.97, log(x + 2^-24), centre padding. Every call stands alone.
// Keeps scratch buffers: one extraction at a time.
class NemotronMelExtractor {
public:
    explicit NemotronMelExtractor(std::int64_t nMels = 128);

    std::int64_t nMels() const noexcept { return nMels_; }
    std::int64_t hopLength() const noexcept { return 160; }

    // Float32 [1, nMels, frames] with floor((N + 112) / 160) + 1 frames for N samples.
    platform::ml::MLMultiArray melSpectrogram(std::span<const float> samples) const;

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    std::int64_t nMels_;
};

} // namespace sonvale
