/*
 * Converts audio samples into log-mel frames for the voice prompt. extract() pads the audio by
 * reflection, windows and transforms one frame per hop, then maps all magnitudes through the mel
 * filterbank in one product and takes the logarithm. The window and filterbank are built once and
 * shared read-only by all extractors, while each extractor owns its transform. frameCount() gives
 * the number of rows extract() returns, and callers use it to plan durations without computing
 * features.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include "Sonvale/TTS/LuxTts/LuxTtsConstants.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/math/RealFFT.hpp"
#include "platform/math/VectorMath.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

namespace sonvale {
namespace {

namespace C = LuxTtsConstants;
// A real transform of nFFT samples has nFFT / 2 + 1 distinct bins, 0 Hz and Nyquist included.
constexpr std::size_t kBins = C::nFFT / 2 + 1;
constexpr std::int64_t kHalfWindow = C::nFFT / 2;

struct Tables {
    std::vector<float> window;
    std::vector<float> filterbank; // nMels × kBins
};

// Periodic Hann window in single precision. The angle step uses 6.283185 (0x40C90FDA, just below the
// nearest float of 2π), the constant the model's features were computed with.
std::vector<float> periodicHannWindow(int length) {
    constexpr float twoPi = 0x1.921FB4p+2F;
    std::vector<float> window(static_cast<std::size_t>(length));
    // Dividing by length rather than length - 1 makes the window periodic: length 4 gives about 0,
    // 0.5, 1, 0.5, with no closing zero.
    for (int i = 0; i < length; ++i)
        window[static_cast<std::size_t>(i)] =
            0.5F * (1.0F - std::cos(static_cast<float>(i) * twoPi / static_cast<float>(length)));
    return window;
}

double hzToMel(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}
double melToHz(double mel) {
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

// Unnormalized triangles on the HTK mel scale, from 0 Hz to the Nyquist frequency, in double precision.
std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    const double nyquist = sampleRate / 2.0;
    const double melMax = hzToMel(nyquist);
    // Two more points than filters, because triangle i runs from point i over its peak at i + 1 to
    // point i + 2. Neighbouring triangles therefore overlap.
    std::vector<double> hz(static_cast<std::size_t>(nMels + 2));
    for (int j = 0; j < nMels + 2; ++j)
        hz[static_cast<std::size_t>(j)] = melToHz(melMax * j / (nMels + 1));
    const int bins = nFFT / 2 + 1;
    std::vector<float> weights(static_cast<std::size_t>(nMels * bins));
    for (int i = 0; i < nMels; ++i) {
        const double low = hz[static_cast<std::size_t>(i)], centre = hz[static_cast<std::size_t>(i + 1)],
                     high = hz[static_cast<std::size_t>(i + 2)];
        for (int k = 0; k < bins; ++k) {
            // The frequency of bin k: with a Nyquist of 12000 Hz and 1024 samples, bin 256 lies at
            // 6000 Hz.
            const double f = nyquist * k / (nFFT / 2);
            // The lower of the two slopes forms the triangle, 1 at the centre; outside it one
            // slope is negative and is clipped to 0.
            const double rising = (f - low) / (centre - low), falling = (high - f) / (high - centre);
            weights[static_cast<std::size_t>(i * bins + k)] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)));
        }
    }
    return weights;
}

// The language guarantees that a static local is initialized once, even when several threads
// arrive together.
const Tables &sharedTables() {
    static const Tables tables{periodicHannWindow(C::nFFT), htkMelFilterbank(C::nFFT, C::nMels, C::melSampleRate)};
    return tables;
}

// The audio with 512 reflected samples on each side; indices are clamped so that audio shorter than the
// reflection repeats its end samples instead of reading outside it.
std::vector<float> reflectPadded(std::span<const float> audio) {
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<float> padded(audio.size() + C::nFFT);
    for (std::int64_t k = 0; k < kHalfWindow; ++k) {
        // The edge sample is not repeated: the left side runs from audio[512] down to audio[1],
        // the right side starts at audio[n - 2]. The audio must not be empty, which extract()
        // ensures.
        padded[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(std::min(n - 1, kHalfWindow - k))];
        padded[static_cast<std::size_t>(n + kHalfWindow + k)] =
            audio[static_cast<std::size_t>(std::max<std::int64_t>(n - 2 - k, 0))];
    }
    std::copy(audio.begin(), audio.end(), padded.begin() + kHalfWindow);
    return padded;
}

} // namespace

// Builds the shared tables now, so the first extract() does not have to.
LuxTtsMelExtractor::LuxTtsMelExtractor() : fft_(std::make_unique<platform::math::RealFFT>(C::nFFT)) {
    sharedTables();
}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

// Rounds to the nearest whole hop, so a remainder of half a hop or more earns another frame.
std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) {
    return (sampleCount + C::hopLength / 2) / C::hopLength;
}

std::span<const float> LuxTtsMelExtractor::filterbank() {
    return sharedTables().filterbank;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Returns no frames for audio under half a hop, where frameCount() would give 0 as well.
    if (n == 0 || n + C::hopLength / 2 < C::hopLength || !fft_)
        return {};
    const std::int64_t frames = frameCount(n);
    const Tables &tables = sharedTables();
    const std::vector<float> padded = reflectPadded(audio);

    // Magnitudes of every frame first, then one product with the filterbank for all of them.
    std::vector<float> magnitudes(static_cast<std::size_t>(frames) * kBins);
    std::vector<float> windowed(C::nFFT);
    std::vector<std::complex<float>> spectrum(kBins);
    std::vector<float> power(kBins);
    for (std::int64_t t = 0; t < frames; ++t) {
        // Because of the padding, frame t is centred on audio sample t × hopLength. The last frame
        // starts at or before sample n of the padded audio, so reading nFFT samples stays inside
        // it.
        const float *frame = padded.data() + t * C::hopLength;
        for (std::size_t i = 0; i < windowed.size(); ++i)
            windowed[i] = frame[i] * tables.window[i];
        fft_->forward(windowed.data(), spectrum.data());
        for (std::size_t k = 0; k < kBins; ++k)
            power[k] = spectrum[k].real() * spectrum[k].real() + spectrum[k].imag() * spectrum[k].imag();
        platform::math::vectorSqrt(power.data(), magnitudes.data() + static_cast<std::size_t>(t) * kBins, kBins);
    }
    std::vector<float> energies(static_cast<std::size_t>(frames) * C::nMels);
    // Gives one row per frame and one column per mel band; the filterbank is stored band by band,
    // hence the transposed product.
    platform::math::multiplyByTransposed({magnitudes.data(), static_cast<std::size_t>(frames), kBins, kBins},
                                         {tables.filterbank.data(), C::nMels, kBins, kBins}, energies.data(), C::nMels);

    std::vector<std::vector<float>> result(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) {
        const float *row = energies.data() + t * C::nMels;
        auto &values = result[static_cast<std::size_t>(t)];
        values.resize(C::nMels);
        // The floor keeps silent bands from reaching log(0), which is minus infinity.
        for (int m = 0; m < C::nMels; ++m)
            values[static_cast<std::size_t>(m)] = std::log(std::max(row[m], C::logMelFloor));
    }
    return result;
}

} // namespace sonvale
