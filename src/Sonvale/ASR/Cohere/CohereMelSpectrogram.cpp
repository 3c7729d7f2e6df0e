/*
 * Prepares everything that depends only on the settings once, in the constructor: the FFT size,
 * the padded window and the filter rows cut to their non-zero run. compute() then pads the audio,
 * has spectrogramInto() fill the mel rows frame by frame, normalises the frames that count and
 * zeroes the rest. padOrTruncate() is a separate last step for callers that need a fixed width.
 * Settings that cannot work are reported as CohereAsrError::invalidInput.
 */
#include "Sonvale/ASR/Cohere/CohereMelSpectrogram.hpp"

#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"
#include "platform/math/RealFFT.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace sonvale {
namespace {

constexpr float kTwoPi = 6.2831855F;
constexpr float kMelsPerHzBelow1k = 66.666664F; // 200 / 3
constexpr float kLogStep = 0.06875177F;         // ln(6.4) / 27

// Linear below 1000 Hz and logarithmic from there on. The two parts meet at mel 15, since 1000 /
// 66.67 = 15; 8000 Hz gives 15 + 2.079 / 0.06875, about 45.25.
float hzToMel(float hz) {
    return hz < 1000.0F ? hz / kMelsPerHzBelow1k : 15.0F + std::log(hz / 1000.0F) / kLogStep;
}

// Inverse of hzToMel(), so it has to switch formulas at the same point, mel 15.
float melToHz(float mel) {
    return mel >= 15.0F ? 1000.0F * std::exp((mel - 15.0F) * kLogStep) : mel * kMelsPerHzBelow1k;
}

// The smallest power of two that holds the window: 400 gives 512, and 512 stays 512. Lengths of 0
// and 1 give a one-point transform.
int fftSizeFor(int winLength) {
    if (winLength < 2)
        return 1;
    int size = 2;
    while (size < winLength)
        size *= 2;
    return size;
}

// The symmetric Hann window of `length` points, centred in `nFFT` zeros.
std::vector<float> paddedHannWindow(int length, int nFFT) {
    std::vector<float> window(static_cast<std::size_t>(length));
    // The formula below divides by length - 1, so a single point is handled apart.
    if (length == 1)
        window[0] = 0.0F;
    for (int i = 0; length > 1 && i < length; ++i)
        window[static_cast<std::size_t>(i)] =
            0.5F * (1.0F - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(length - 1)));
    if (length >= nFFT)
        return window;
    std::vector<float> padded(static_cast<std::size_t>(nFFT), 0.0F);
    // A 400-point window in 512 gets 56 zeros on each side; if the difference is odd, the extra
    // zero falls on the right.
    std::copy(window.begin(), window.end(), padded.begin() + (nFFT - length) / 2);
    return padded;
}

// |X|^power from |X|² without a pow call for the usual powers.
void raiseMagnitudes(std::vector<float> &power, float magPower) {
    if (magPower == 2.0F)
        return;
    if (magPower == 1.0F) {
        for (float &value : power)
            value = std::sqrt(value);
        return;
    }
    // The values are already squared, hence half the exponent: for a magPower of 3, |X|² is raised
    // to 1.5.
    for (float &value : power)
        value = std::pow(value, magPower / 2.0F);
}

// Rows over frames [0, valid) become (L − μ) / (ε + σ) with the unbiased variance.
void normaliseRows(std::vector<std::vector<float>> &mel, std::size_t valid, float epsilon) {
    // Needs `valid` to be at least 2, because the variance divides by valid - 1, and no greater
    // than the row length.
    for (auto &row : mel) {
        double sum = 0.0;
        for (std::size_t t = 0; t < valid; ++t)
            sum += row[t];
        const double mean = sum / static_cast<double>(valid);
        double squares = 0.0;
        for (std::size_t t = 0; t < valid; ++t)
            squares += (row[t] - mean) * (row[t] - mean);
        double sigma = std::sqrt(squares / static_cast<double>(valid - 1));
        if (!std::isfinite(sigma))
            sigma = 0.0;
        // A row of equal values has a sigma of 0; the epsilon then keeps the divisor above zero.
        const double divisor = static_cast<double>(epsilon) + sigma;
        for (std::size_t t = 0; t < valid; ++t)
            row[t] = static_cast<float>((row[t] - mean) / divisor);
    }
}

} // namespace

CohereMelSpectrogram::Config::Config(int sampleRate, int winLength, int hopLength, int nMels, float fMin, float fMax,
                                     float preemph, float magPower, float logZeroGuard, float cmvnEpsilon)
    : sampleRate(sampleRate), winLength(winLength), hopLength(hopLength), nMels(nMels), fMin(fMin), fMax(fMax),
      preemph(preemph), magPower(magPower), logZeroGuard(logZeroGuard), cmvnEpsilon(cmvnEpsilon) {
    validate();
}

void CohereMelSpectrogram::Config::validate() const {
    // The hop is a divisor in both validFrameCount() and compute(), so zero must be stopped here.
    if (hopLength < 1)
        throw CohereAsrError::invalidInput("Mel hop length must be at least 1, got " + std::to_string(hopLength));
    if (winLength < 0)
        throw CohereAsrError::invalidInput("Mel window length must not be negative, got " +
                                           std::to_string(winLength));
    if (nMels < 0)
        throw CohereAsrError::invalidInput("Mel band count must not be negative, got " + std::to_string(nMels));
}

CohereMelSpectrogram::Config CohereMelSpectrogram::Config::modelPreset() {
    namespace mel = CohereAsrConfig::MelSpec;
    return Config(CohereAsrConfig::sampleRate, 400, mel::hopLength, mel::nMels, mel::fMin, mel::fMax,
                  mel::preemphasis, 2.0F, 5.9604645e-8F, 1e-5F);
}

// fftSizeFor() runs before validate() and must therefore accept a negative window length, for
// which it returns 1.
CohereMelSpectrogram::CohereMelSpectrogram(const Config &config)
    : config_(config), nFFT_(fftSizeFor(config.winLength)) {
    // The fields are public, so a configuration may have changed since it was made.
    config_.validate();
    try {
        // The probe is thrown away. It makes an unsupported size fail here instead of in the first
        // compute(), which builds its own plan.
        platform::math::RealFFT probe(static_cast<std::size_t>(nFFT_));
        paddedWindow_ = paddedHannWindow(config.winLength, nFFT_);
    } catch (const std::exception &) {
        throw CohereAsrError::invalidInput("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
    }
    for (auto &row : slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax)) {
        const auto nonZero = [](float weight) { return weight != 0.0F; };
        const auto first = std::find_if(row.begin(), row.end(), nonZero);
        // base() of the reverse match points one past the last non-zero weight. In an all-zero row
        // `first` is the end and `last` the beginning, so the test below leaves the span empty.
        const auto last = std::find_if(row.rbegin(), row.rend(), nonZero).base();
        FilterSpan span;
        if (first < last) {
            span.first = static_cast<std::size_t>(first - row.begin());
            span.weights.assign(first, last);
        }
        // Empty spans are stored as well, because the index in filters_ is also the mel row
        // number.
        filters_.push_back(std::move(span));
    }
}

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin,
                                                                      float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> binHz(static_cast<std::size_t>(bins));
    for (int j = 0; j < bins; ++j)
        binHz[static_cast<std::size_t>(j)] =
            static_cast<float>(sampleRate) * static_cast<float>(j) / static_cast<float>(nFFT);
    const float melLow = hzToMel(fMin);
    const float melHigh = hzToMel(fMax);
    // Each triangle takes three neighbouring points and shares two with the next, so 128 bands
    // need 130 points, evenly spaced in mel.
    std::vector<float> pointHz(static_cast<std::size_t>(nMels) + 2);
    for (int k = 0; k < nMels + 2; ++k)
        pointHz[static_cast<std::size_t>(k)] =
            melToHz(melLow + static_cast<float>(k) * (melHigh - melLow) / static_cast<float>(nMels + 1));

    std::vector<std::vector<float>> filters(static_cast<std::size_t>(nMels),
                                            std::vector<float>(static_cast<std::size_t>(bins), 0.0F));
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const float left = pointHz[i];
        const float center = pointHz[i + 1];
        const float right = pointHz[i + 2];
        // Edges that coincide would give a zero width; the floor of 1e-10 keeps the divisions
        // below defined.
        const float rising = center - left <= 1e-10F ? 1e-10F : center - left;
        const float falling = right - center <= 1e-10F ? 1e-10F : right - center;
        // A triangle of height 2 / width has an area of 1, so wide bands do not outweigh narrow
        // ones: a band 200 Hz wide peaks at 0.01.
        const float area = right - left <= 1e-10F ? 2e10F : 2.0F / (right - left);
        for (std::size_t j = 0; j < binHz.size(); ++j) {
            const float f = binHz[j];
            if (f < left || f > right)
                continue;
            const float weight = f > center ? (right - f) / falling : (f - left) / rising;
            filters[i][j] = weight * area;
        }
    }
    return filters;
}

// Counts whole hops only: at a hop of 160, 16000 samples give 100 frames and 159 give none. A
// negative count is taken as 0.
int CohereMelSpectrogram::validFrameCount(long long samples) const noexcept {
    return static_cast<int>(std::max(samples, 0LL) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(const std::vector<float> &audio) const {
    const std::size_t count = audio.size();
    const std::size_t half = static_cast<std::size_t>(nFFT_) / 2;
    // Pre-emphasised samples between nFFT/2 zeros on either side.
    std::vector<float> padded(count + 2 * half, 0.0F);
    if (config_.preemph != 0.0F && count >= 2) {
        // The first sample has no predecessor and is kept as it is.
        padded[half] = audio[0];
        for (std::size_t i = 1; i < count; ++i)
            padded[half + i] = audio[i] - config_.preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    }

    // With a 512-point FFT and a hop of 160, 16000 samples are padded to 16512, which gives (16512
    // - 512) / 160 + 1 = 101 frames, one more than the 100 valid ones.
    const auto hop = static_cast<std::size_t>(config_.hopLength);
    // An odd one-point FFT has no padding, so empty audio holds no frame at all.
    const std::size_t frames = padded.size() < static_cast<std::size_t>(nFFT_)
                                   ? 0
                                   : (padded.size() - static_cast<std::size_t>(nFFT_)) / hop + 1;
    Output output;
    output.mel.assign(static_cast<std::size_t>(config_.nMels), std::vector<float>(frames, 0.0F));
    output.validFrames = validFrameCount(static_cast<long long>(count));
    spectrogramInto(padded, frames, output.mel);

    const auto valid = static_cast<std::size_t>(output.validFrames);
    // One frame has no unbiased variance, so a single valid frame keeps its plain log values.
    if (valid > 1)
        normaliseRows(output.mel, valid, config_.cmvnEpsilon);
    // Runs after the normalisation, so the frames past the valid ones hold exactly 0, which is the
    // mean of a normalised row.
    for (auto &row : output.mel)
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(std::min(valid, frames)), row.end(), 0.0F);
    return output;
}

// `padded` must hold (frames - 1) * hop + nFFT samples, and `mel` one row of `frames` values per
// filter; compute() sizes both that way.
void CohereMelSpectrogram::spectrogramInto(const std::vector<float> &padded, std::size_t frames,
                                           std::vector<std::vector<float>> &mel) const {
    // The FFT plan keeps scratch of its own, so each call owns one: the extractor stays shareable.
    platform::math::RealFFT fft(static_cast<std::size_t>(nFFT_));
    const auto size = static_cast<std::size_t>(nFFT_);
    std::vector<float> frame(size);
    std::vector<float> power(fft.binCount());
    const auto hop = static_cast<std::size_t>(config_.hopLength);
    for (std::size_t t = 0; t < frames; ++t) {
        const float *start = padded.data() + t * hop;
        for (std::size_t n = 0; n < size; ++n)
            frame[n] = start[n] * paddedWindow_[n];
        fft.powerSpectrum(frame.data(), power.data());
        raiseMagnitudes(power, config_.magPower);
        for (std::size_t m = 0; m < filters_.size(); ++m) {
            const FilterSpan &filter = filters_[m];
            // Only the stored run is summed, since weights outside it are zero. An empty span
            // leaves the energy at 0, and the guard then gives a finite log: about -16.6 with the
            // preset's 2^-24.
            float energy = 0.0F;
            for (std::size_t k = 0; k < filter.weights.size(); ++k)
                energy += filter.weights[k] * power[filter.first + k];
            mel[m][t] = std::log(energy + config_.logZeroGuard);
        }
    }
}

CohereMelSpectrogram::FixedLength CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                      int validFrames, int fixedFrames) {
    // Without a row there is no front() to read the width from.
    if (mel.empty())
        return {std::move(mel), 0};
    const int featureLength = std::min(fixedFrames, validFrames);
    const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    // The first row's width decides for all, so rows must be equally long. At 3500 fixed frames,
    // 101 frames with 100 valid grow to 3500 and report 100, while 4000 valid ones are cut and
    // report 3500.
    if (mel.front().size() != fixed)
        for (auto &row : mel)
            row.resize(fixed, 0.0F);
    return {std::move(mel), featureLength};
}

} // namespace sonvale
