#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::math {
class RealFFT;
}

// The log-mel spectrogram of a reference recording for the style encoder: a centred, reflect-padded
// short-time transform with a periodic Hann window zero-padded into the frame, the power spectrum, an
// HTK-scale triangular filter bank without area normalization, then (ln(eps + energy) − mean) / std. The
// filter bank follows `filterSampleRate`, not the audio's rate. All arithmetic in single precision.
// Immutable after construction; compute() may be called from any thread.
class StyleTTS2MelExtractor {
public:
    struct Result {
        // nMels × frames values, band-major: band m of frame t at m × frames + t.
        std::vector<float> mel;
        int frames = 0;
    };

    // The engine's reference mel: 2048-point transform, 1200-sample window, hop 300, 80 bands laid out
    // for 16 kHz, mean −4, deviation 4, epsilon 1e-5.
    StyleTTS2MelExtractor();
    // Requires nFFT ≥ 1, 0 ≤ winLength ≤ nFFT, hopLength ≥ 1 and nMels ≥ 1; throws std::invalid_argument.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor &) = delete;
    StyleTTS2MelExtractor &operator=(const StyleTTS2MelExtractor &) = delete;

    // (samples / hop) + 1 frames of mono audio; never fails (silence gives the floor value).
    Result compute(std::span<const float> audio) const;

    int nFreqBins() const noexcept { return nFreqBins_; }
    const std::vector<float> &window() const noexcept { return window_; }
    // nMels × nFreqBins weights, band-major.
    const std::vector<float> &melFilterbank() const noexcept { return melFilterbankFlat_; }

    // The samples with `pad` reflected samples on each side (the edge sample not repeated); indices are
    // clamped so that input shorter than the pad repeats its end samples; empty input gives 2 × pad zeros.
    static std::vector<float> reflectPad(std::span<const float> samples, int pad);
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);

private:
    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    int nFreqBins_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    // One transform plan serves one frame at a time.
    mutable std::mutex fftMutex_;
    std::unique_ptr<platform::math::RealFFT> fft_;
};

} // namespace sonvale
