#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include "Sonvale/Shared/AudioMelSpectrogramError.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/math/RealFFT.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale {

namespace {

// Frames whose power spectra go through one matrix product with the filterbank.
constexpr std::int64_t kFramesPerBlock = 64;

// Twice the single-precision π rounded toward zero: the window must match what the models were trained on
// bit for bit, and that is the constant they used.
constexpr float kTwoPi = 6.2831850f;

// Slaney mel scale constants, each rounded to single precision: 200/3, 1000 / (200/3) and ln(6.4) / 27.
constexpr float kHzPerMelBelowBreak = 66.666664f;
constexpr float kBreakMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;

float hzToMel(float hz) {
    return hz < 1000.0f ? hz / kHzPerMelBelowBreak : kBreakMel + std::log(hz / 1000.0f) / kLogStep;
}

float melToHz(float mel) {
    return mel < kBreakMel ? mel * kHzPerMelBelowBreak : 1000.0f * std::exp((mel - kBreakMel) * kLogStep);
}

void requirePositive(int value, const char *name) {
    if (value <= 0) {
        throw AudioMelSpectrogramError::invalidConfiguration(std::string(name) + " must be positive, got " +
                                                             std::to_string(value));
    }
}

} // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate), nFFT_(nFFT), hopLength_(hopLength), winLength_(winLength), preemph_(preemph),
      logFloor_(logFloor), logFloorMode_(logFloorMode), nMels_(nMels), padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic) {
    requirePositive(sampleRate, "sampleRate");
    requirePositive(nMels, "nMels");
    requirePositive(nFFT, "nFFT");
    requirePositive(hopLength, "hopLength");
    requirePositive(winLength, "winLength");
    if (winLength > nFFT) {
        // A longer window would be placed before the start of the FFT frame.
        throw AudioMelSpectrogramError::invalidConfiguration("winLength " + std::to_string(winLength) +
                                                             " exceeds nFFT " + std::to_string(nFFT));
    }
    hannWindow_ = createHannWindow(winLength, windowPeriodic);
    melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, fMin(), fMax());
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels) * bins);
    for (const auto &row : melFilterbank_)
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    fft_ = std::make_unique<platform::math::RealFFT>(static_cast<std::size_t>(nFFT));
    frame_.assign(static_cast<std::size_t>(nFFT), 0.0f);
    powerBlock_.assign(static_cast<std::size_t>(kFramesPerBlock) * bins, 0.0f);
    melBlock_.assign(static_cast<std::size_t>(kFramesPerBlock * nMels), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0)
        return {};
    // A one-point symmetric window would divide 0 by 0; its single value is the window's peak.
    if (length == 1 && !periodic)
        return {1.0f};
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * kTwoPi / denominator));
    }
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    }
    const int bins = nFFT / 2 + 1;
    std::vector<float> binHz(static_cast<std::size_t>(bins));
    for (int j = 0; j < bins; ++j) {
        binHz[static_cast<std::size_t>(j)] =
            (static_cast<float>(sampleRate) * static_cast<float>(j)) / static_cast<float>(nFFT);
    }
    std::vector<std::vector<float>> filterbank(static_cast<std::size_t>(nMels),
                                               std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::size_t band = 0; band < filterbank.size(); ++band) {
        const float lower = edges[band];
        const float centre = edges[band + 1];
        const float upper = edges[band + 2];
        const float enorm = 2.0f / (upper - lower);
        for (std::size_t j = 0; j < binHz.size(); ++j) {
            const float f = binHz[j];
            if (lower <= f && f < centre) {
                filterbank[band][j] = (enorm * (f - lower)) / (centre - lower);
            } else if (centre <= f && f <= upper) {
                filterbank[band][j] = (enorm * (upper - f)) / (upper - centre);
            }
        }
    }
    return filterbank;
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    const auto length = static_cast<std::int64_t>(audio.size());
    const std::int64_t frames = (length - winLength_) / hopLength_ + 1;
    if (frames <= 0)
        return {};
    std::vector<float> bandMajor(static_cast<std::size_t>(nMels_ * frames));
    computeFrames(audio.data(), length, frames, 0, Layout::bandMajor, bandMajor.data(), frames);
    std::vector<std::vector<float>> bands(static_cast<std::size_t>(nMels_));
    for (std::size_t m = 0; m < bands.size(); ++m) {
        const auto begin = bandMajor.begin() + static_cast<std::ptrdiff_t>(m) * frames;
        bands[m].assign(begin, begin + frames);
    }
    return {{std::move(bands)}, frames};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const auto length = static_cast<std::int64_t>(audio.size());
    const std::int64_t pad = nFFT_ / 2;
    const std::int64_t paddedLength = length + 2 * pad;
    const std::int64_t frames = (paddedLength - winLength_) / hopLength_ + 1;
    if (frames <= 0 || length == 0)
        return emptyResult();
    const std::int64_t outputFrames = roundedUpToPadTo(frames);
    const std::vector<float> signal = paddedSignal(audio, lastAudioSample, pad);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_ * outputFrames), 0.0f), frames, outputFrames};
    computeFrames(signal.data(), paddedLength, frames, (nFFT_ - winLength_) / 2, Layout::bandMajor, result.mel.data(),
                  outputFrames);
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center);
}

AudioMelSpectrogram::FlatResult
AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                           std::optional<std::int64_t> expectedFrameCount) {
    const auto length = static_cast<std::int64_t>(audio.size());
    const std::int64_t pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
    const std::int64_t paddedLength = length + 2 * pad;
    // A pre-padded signal is framed by whole FFT lengths, hence nFFT rather than the window length.
    const std::int64_t computable = paddingMode == PaddingMode::center
                                        ? (paddedLength - winLength_) / hopLength_ + 1
                                        : std::max<std::int64_t>(0, (length - nFFT_) / hopLength_ + 1);
    const std::int64_t frames = expectedFrameCount.value_or(computable);
    if (frames <= 0 || length == 0)
        return emptyResult();
    const std::int64_t outputFrames = roundedUpToPadTo(frames);
    const std::vector<float> signal = paddedSignal(audio, lastAudioSample, pad);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_ * outputFrames), 0.0f), frames, outputFrames};
    computeFrames(signal.data(), paddedLength, frames, (nFFT_ - winLength_) / 2, Layout::frameMajor, result.mel.data(),
                  outputFrames);
    return result;
}

std::vector<float> AudioMelSpectrogram::paddedSignal(std::span<const float> audio, float lastAudioSample,
                                                     std::int64_t pad) const {
    std::vector<float> signal(audio.size() + 2 * static_cast<std::size_t>(pad), 0.0f);
    float *out = signal.data() + pad;
    if (preemph_ == 0.0f) {
        std::copy(audio.begin(), audio.end(), out);
        return signal;
    }
    float previous = lastAudioSample;
    for (std::size_t k = 0; k < audio.size(); ++k) {
        out[k] = audio[k] - preemph_ * previous;
        previous = audio[k];
    }
    return signal;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::emptyResult() const {
    return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
}

std::int64_t AudioMelSpectrogram::roundedUpToPadTo(std::int64_t frames) const {
    return (frames + padTo_ - 1) / padTo_ * padTo_;
}

void AudioMelSpectrogram::computeFrames(const float *signal, std::int64_t length, std::int64_t frameCount,
                                        int placement, Layout layout, float *out, std::int64_t bandStride) {
    const std::size_t bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    const std::size_t bands = static_cast<std::size_t>(nMels_);
    const platform::math::MatrixView filterbank{melFilterbankFlat_.data(), bands, bins, bins};
    for (std::int64_t first = 0; first < frameCount; first += kFramesPerBlock) {
        const auto blockFrames = static_cast<std::size_t>(std::min(kFramesPerBlock, frameCount - first));
        for (std::size_t i = 0; i < blockFrames; ++i) {
            const std::int64_t t = first + static_cast<std::int64_t>(i);
            fillFrame(signal, length, t * hopLength_ + placement, placement);
            fft_->powerSpectrum(frame_.data(), powerBlock_.data() + i * bins);
        }
        // Every block goes through the same full-size product, whatever its frame count and whichever layout
        // is asked for: the BLAS picks its kernel, and with it the order of the sums, by the shape of the
        // product, and a frame's values must depend neither on how many frames follow it nor on the layout.
        const platform::math::MatrixView powers{powerBlock_.data(), static_cast<std::size_t>(kFramesPerBlock), bins,
                                                bins};
        platform::math::multiplyByTransposed(powers, filterbank, melBlock_.data(), bands);
        takeLogarithm(melBlock_.data(), blockFrames * bands);
        if (layout == Layout::frameMajor) {
            std::copy_n(melBlock_.data(), blockFrames * bands, out + first * nMels_);
        } else {
            float *block = out + first;
            for (std::size_t m = 0; m < bands; ++m)
                for (std::size_t i = 0; i < blockFrames; ++i)
                    block[m * static_cast<std::size_t>(bandStride) + i] = melBlock_[i * bands + m];
        }
    }
}

void AudioMelSpectrogram::fillFrame(const float *signal, std::int64_t length, std::int64_t start, int placement) {
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    const std::int64_t count = std::min<std::int64_t>(length - start, winLength_);
    float *target = frame_.data() + placement;
    for (std::int64_t i = 0; i < count; ++i)
        target[i] = signal[start + i] * hannWindow_[static_cast<std::size_t>(i)];
}

void AudioMelSpectrogram::takeLogarithm(float *values, std::size_t count) const {
    if (logFloorMode_ == LogFloorMode::additive) {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = std::log(values[i] + logFloor_);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        values[i] = std::log(values[i] <= logFloor_ ? logFloor_ : values[i]);
}

} // namespace sonvale
