/*
 * Turns mono samples into normalized log-mel frames. The constructor prepares the window, the
 * filter bank and the transform plan once; compute() then pads the audio, windows each frame,
 * collects the power spectra and multiplies them by the bank in a single matrix product. The
 * tables are only read after construction, while the plan is shared between callers and is used
 * under a mutex. The static helpers need no instance and can be called by themselves.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/math/RealFFT.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sonvale {

namespace {

// 0 Hz maps to 0 mel, and 700 Hz to 2595 × log10(2), about 781 mel.
float hzToMel(float hz) {
    return 2595.0F * std::log10(1.0F + hz / 700.0F);
}

// Exact algebraic inverse of hzToMel, so equal steps in mel can be turned back into band edges in
// Hz.
float melToHz(float mel) {
    return 700.0F * (std::pow(10.0F, mel / 2595.0F) - 1.0F);
}

} // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor()
    : StyleTTS2MelExtractor(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                            StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                            StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                            StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon) {}

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std),
      logEps_(logEpsilon), nFreqBins_(nFFT / 2 + 1) {
    // These limits protect the later arithmetic: a window longer than the transform would give a
    // negative offset and write before the buffer, and a hop of 0 would divide by zero when frames
    // are counted.
    if (nFFT < 1 || winLength < 0 || winLength > nFFT || hopLength < 1 || nMels < 1)
        throw std::invalid_argument("StyleTTS2MelExtractor: invalid analysis sizes");
    window_ = hannWindowPadded(winLength, nFFT);
    melFilterbankFlat_ =
        htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0F, static_cast<float>(filterSampleRate) * 0.5F);
    fft_ = std::make_unique<platform::math::RealFFT>(static_cast<std::size_t>(nFFT));
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    // 2π as the single-precision value of 6.283185, one unit in the last place below the nearest float of
    // 2π: the reference encoder was trained on mels made with it.
    constexpr float twoPi = 6.283185F;
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0F);
    // Centres the window in the frame: 1200 samples in 2048 give an offset of 424, so entries 424
    // to 1623 hold the window. Dividing the angle by winLength, not winLength − 1, makes it
    // periodic: it starts at 0, reaches 1 at i = 600 and does not return to 0 at the last sample.
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i) {
        const float angle = static_cast<float>(i) * twoPi / static_cast<float>(winLength);
        window[static_cast<std::size_t>(offset + i)] = 0.5F * (1.0F - std::cos(angle));
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin,
                                                           float fMax) {
    const int bins = nFFT / 2 + 1;
    const float binHz = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    // Band m spans points m to m + 2 with its peak at m + 1, so nMels bands need nMels + 2 points
    // and neighbours overlap. The points are evenly spaced in mel, which makes the bands wider in
    // Hz as frequency rises.
    std::vector<float> points(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i)
        points[static_cast<std::size_t>(i)] =
            melToHz(melMin + (melMax - melMin) * (static_cast<float>(i) / static_cast<float>(nMels + 1)));
    std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0F);
    for (int m = 0; m < nMels; ++m) {
        const float left = points[static_cast<std::size_t>(m)];
        const float centre = points[static_cast<std::size_t>(m + 1)];
        const float right = points[static_cast<std::size_t>(m + 2)];
        for (int k = 0; k < bins; ++k) {
            const float f = static_cast<float>(k) * binHz;
            float weight = 0.0F;
            // Rises linearly from 0 at the left edge to 1 at the centre and falls back to 0 at the
            // right. The width tests avoid a division by zero when two points coincide in single
            // precision.
            if (f < left || f > right)
                weight = 0.0F;
            else if (f <= centre)
                weight = centre - left > 0.0F ? (f - left) / (centre - left) : 0.0F;
            else
                weight = right - centre > 0.0F ? (right - f) / (right - centre) : 0.0F;
            weights[static_cast<std::size_t>(m) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
                std::max(weight, 0.0F);
        }
    }
    return weights;
}

// With samples {1, 2, 3, 4} and pad 2 the result is {3, 2, 1, 2, 3, 4, 3, 2}. With {5, 6} and pad
// 3 the clamps give {6, 6, 6, 5, 6, 5, 5, 5}.
std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> samples, int pad) {
    if (pad <= 0)
        return {samples.begin(), samples.end()};
    const auto n = static_cast<std::int64_t>(samples.size());
    const auto p = static_cast<std::int64_t>(pad);
    if (n == 0)
        return std::vector<float>(static_cast<std::size_t>(2 * p), 0.0F);
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * p));
    for (std::int64_t k = 0; k < p; ++k) {
        padded[static_cast<std::size_t>(k)] = samples[static_cast<std::size_t>(std::min(n - 1, p - k))];
        padded[static_cast<std::size_t>(p + n + k)] =
            samples[static_cast<std::size_t>(std::max<std::int64_t>(n - 2 - k, 0))];
    }
    std::copy(samples.begin(), samples.end(), padded.begin() + p);
    return padded;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    const std::vector<float> padded = reflectPad(audio, nFFT_ / 2);
    const auto length = static_cast<std::int64_t>(padded.size());
    // Reached only for empty audio with an odd nFFT: nFFT 5 pads by 2 on each side, giving 4
    // values, too few for one frame.
    if (length < nFFT_)
        return {};
    // For 24000 samples, nFFT 2048 and hop 300, the padded length is 26048 and the count is 24000
    // / 300 + 1 = 81. Samples after the last full frame are dropped.
    const std::int64_t frames = (length - nFFT_) / hopLength_ + 1;
    const auto bins = static_cast<std::size_t>(nFreqBins_);
    const auto fftLength = static_cast<std::size_t>(nFFT_);

    // Power spectra of all frames, one row per frame; the band sums are then one product with the bank.
    std::vector<float> power(static_cast<std::size_t>(frames) * bins);
    std::vector<float> frame(fftLength);
    {
        // Held for the whole loop because the plan serves one frame at a time; the matrix product
        // below runs outside the lock, so callers can overlap there.
        std::lock_guard lock(fftMutex_);
        for (std::int64_t t = 0; t < frames; ++t) {
            const float *start = padded.data() + t * hopLength_;
            for (std::size_t i = 0; i < fftLength; ++i)
                frame[i] = start[i] * window_[i];
            fft_->powerSpectrum(frame.data(), power.data() + static_cast<std::size_t>(t) * bins);
        }
    }

    Result result;
    result.frames = static_cast<int>(frames);
    result.mel.resize(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames));
    namespace math = platform::math;
    // The spectra are stored frames × bins, so that factor is passed as transposed to give bands ×
    // frames.
    math::multiply(nMels_, frames, nFreqBins_, math::Factor{melFilterbankFlat_.data(), nFreqBins_},
                   math::Factor{power.data(), nFreqBins_, true}, result.mel.data(), frames);
    // The epsilon keeps the logarithm finite for zero energy: with 1e-5, mean −4 and deviation 4,
    // silence becomes (−11.51 + 4) / 4, about −1.88.
    for (float &value : result.mel)
        value = (std::log(logEps_ + value) - mean_) / std_;
    return result;
}

} // namespace sonvale
