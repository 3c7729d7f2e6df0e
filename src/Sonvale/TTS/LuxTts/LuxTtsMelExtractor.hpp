#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::math {
class RealFFT;
}

// Log-mel frames of a 24 kHz prompt recording, as the LuxTTS decoder is conditioned on them: 100 mel bins
// of a 1024-point magnitude (not power) spectrum with a hop of 256, centred frames with reflected edges,
// unnormalized HTK triangles from 0 Hz to 12 kHz, a 1e-7 floor and the natural logarithm. The window and
// the filterbank are made once per process; each extractor owns its transform and serves one caller at
// a time.
class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor &) = delete;
    LuxTtsMelExtractor &operator=(const LuxTtsMelExtractor &) = delete;

    // (sampleCount + 128) / 256: the frames extract() gives for that many samples (none below 128).
    static std::int64_t frameCount(std::int64_t sampleCount);

    // One array of 100 log-mel values per frame; no frames for fewer than 128 samples.
    std::vector<std::vector<float>> extract(std::span<const float> audio);

    // The shared weights, 100 rows (mel bins) of 513 spectrum bins.
    static std::span<const float> filterbank();

private:
    std::unique_ptr<platform::math::RealFFT> fft_;
};

} // namespace sonvale
