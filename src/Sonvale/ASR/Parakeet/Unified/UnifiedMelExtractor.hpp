#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace sonvale {

class AudioMelSpectrogram;

// Log-mel features of one encoder window: always `totalFrames` frames, each mel bin normalized over the
// frames that hold real audio, and the frames past the audio zero. One extractor serves one window at a
// time (the spectrogram reuses its scratch buffers).
class UnifiedMelExtractor {
public:
    static constexpr std::int64_t hopLength = 160;

    // Sized for windows of `windowSamples` samples: windowSamples / 160 + 1 frames.
    UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples);
    ~UnifiedMelExtractor();
    UnifiedMelExtractor(UnifiedMelExtractor &&) noexcept;
    UnifiedMelExtractor &operator=(UnifiedMelExtractor &&) noexcept;

    std::int64_t nMels() const noexcept { return nMels_; }
    std::int64_t windowSamples() const noexcept { return windowSamples_; }
    std::int64_t totalFrames() const noexcept { return totalFrames_; }

    // "mel" Float32 [1, nMels, totalFrames] and "mel_length" Int32 [1] of a window whose first
    // `validCount` samples are real audio.
    std::pair<platform::ml::MLMultiArray, platform::ml::MLMultiArray> features(std::span<const float> window,
                                                                               std::int64_t validCount);

private:
    // Frame-major values (bin j of frame i at i × nMels + j) normalized per bin over the first
    // `validFrames` frames; later frames become 0, and everything does when no frame is valid.
    void normalizePerFeature(std::span<float> values, std::int64_t frames, std::int64_t validFrames) const;

    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::int64_t nMels_;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

} // namespace sonvale
