/*
 * Computes log-mel spectrograms from float samples. The constructor checks the sizes, then builds
 * the window, the filterbank with its trimmed bands, the transform and the scratch buffers. The
 * compute methods work out padding, frame count and output layout and pass the work to
 * computeFrames, which takes each frame through fillFrame, the transform, the band sums and
 * takeLogarithm. SignalView lets the framing count in padded positions without a padded copy. The
 * scratch vectors frame_, power_ and frameBands_ are overwritten frame by frame.
 */
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include "Sonvale/Shared/AudioMelSpectrogramError.hpp"
#include "platform/math/RealFFT.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale {

namespace {

// Twice the single-precision π rounded toward zero: the window must match what the models were trained on
// bit for bit, and that is the constant they used.
constexpr float kTwoPi = 6.2831850f;

// Slaney mel scale constants, each rounded to single precision: 200/3, 1000 / (200/3) and ln(6.4) / 27.
constexpr float kHzPerMelBelowBreak = 66.666664f;
constexpr float kBreakMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;

// Linear below 1000 Hz and logarithmic from there on, meeting at kBreakMel: 500 Hz gives 7.5 mel,
// and 8000 Hz gives 15 + ln 8 / 0.06875, about 45.25.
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
    // These checks come before any table is built: the sizes are later cast to std::size_t, where
    // a negative one would turn huge, and hopLength is a divisor.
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
    // bands_ is cut from melFilterbank_, so the filterbank comes first. power_ must be as long as
    // a filterbank row, 257 bins for an nFFT of 512.
    hannWindow_ = createHannWindow(winLength, windowPeriodic);
    melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, fMin(), fMax());
    bands_ = Band::fromFilterbank(melFilterbank_);
    fft_ = std::make_unique<platform::math::RealFFT>(static_cast<std::size_t>(nFFT));
    frame_.assign(static_cast<std::size_t>(nFFT), 0.0);
    power_.assign(static_cast<std::size_t>(nFFT / 2 + 1), 0.0f);
    frameBands_.assign(static_cast<std::size_t>(nMels), 0.0f);
}

std::vector<AudioMelSpectrogram::Band>
AudioMelSpectrogram::Band::fromFilterbank(const std::vector<std::vector<float>> &filterbank) {
    std::vector<Band> bands;
    bands.reserve(filterbank.size());
    for (const auto &row : filterbank) {
        const auto nonzero = [](float weight) { return weight != 0.0f; };
        // Zeros at both ends of the row are cut; base() of the reverse match is one past the last
        // nonzero weight. In a row of zeros, first lands at the end and last at the beginning, so
        // weights stays empty and energy() returns 0.
        const auto first = std::find_if(row.begin(), row.end(), nonzero);
        const auto last = std::find_if(row.rbegin(), row.rend(), nonzero).base();
        Band band;
        band.firstBin = static_cast<std::size_t>(first - row.begin());
        if (first < last)
            band.weights.assign(first, last);
        bands.push_back(std::move(band));
    }
    return bands;
}

// Sums in bin order, so a frame's value does not depend on anything but the frame.
float AudioMelSpectrogram::Band::energy(const float *power) const {
    const float *bins = power + firstBin;
    float sum = 0.0f;
    for (std::size_t j = 0; j < weights.size(); ++j)
        sum += bins[j] * weights[j];
    return sum;
}

// The index counts from the start of the leading padding: with a pad of 256, index 256 is the
// first sample. Padding reads as plain 0, even right after the last sample.
double AudioMelSpectrogram::SignalView::at(std::int64_t index) const {
    const std::int64_t k = index - pad;
    if (k < 0 || k >= static_cast<std::int64_t>(audio.size()))
        return 0.0;
    const double sample = audio[static_cast<std::size_t>(k)];
    if (preemph == 0.0f)
        return sample;
    // The first sample has no predecessor in `audio`, so lastSample stands in and a stream cut
    // into chunks continues unbroken. With 0.97, a sample of 0.5 after 0.2 gives 0.5 − 0.194 =
    // 0.306.
    const double previous = k == 0 ? lastSample : audio[static_cast<std::size_t>(k - 1)];
    return sample - double{preemph} * previous;
}

// Defined here because the header just forward-declares RealFFT, and unique_ptr needs the complete
// type to delete it.
AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0)
        return {};
    // A one-point symmetric window would divide 0 by 0; its single value is the window's peak.
    if (length == 1 && !periodic)
        return {1.0f};
    // A periodic window leaves out the closing zero: up to rounding, length 4 gives 0, 0.5, 1,
    // 0.5, and a symmetric length 5 gives 0, 0.5, 1, 0.5, 0.
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * kTwoPi / denominator));
    }
    return window;
}

// Spaces nMels + 2 edges evenly in mel and converts them to hertz. Band b rises from edge b to
// edge b + 1 and falls to edge b + 2, so neighbouring bands overlap.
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
        // A triangle of height 2 / (upper − lower) has area 1. At 16000 Hz with nFFT 512 and 128
        // bands, band 0 ends near 46.8 Hz and peaks near 23.4, so bin 1 at 31.25 Hz gets 0.0428 ×
        // 0.664, about 0.028.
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
    // With a window of 400 and a hop of 160, 16000 samples give 15600 / 160 + 1 = 98 frames.
    // Because division truncates toward zero, 300 samples still give −100 / 160 + 1 = 1 frame,
    // whose missing tail fillFrame sets to 0.
    const std::int64_t frames = (length - winLength_) / hopLength_ + 1;
    if (frames <= 0)
        return {};
    std::vector<float> bandMajor(static_cast<std::size_t>(nMels_ * frames));
    computeFrames({audio, 0, 0.0f, 0.0f}, frames, 0, Layout::bandMajor, bandMajor, frames);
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
    // Padding alone can make a frame: with the default sizes, no samples give (512 − 400) / 160 +
    // 1 = 1, so empty audio needs its own test.
    if (frames <= 0 || length == 0)
        return emptyResult();
    const std::int64_t outputFrames = roundedUpToPadTo(frames);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_ * outputFrames), 0.0f), frames, outputFrames};
    computeFrames({audio, pad, preemph_, lastAudioSample}, frames, (nFFT_ - winLength_) / 2, Layout::bandMajor,
                  result.mel, outputFrames);
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center);
}

AudioMelSpectrogram::FlatResult
AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                           std::optional<std::int64_t> expectedFrameCount) {
    FlatResult result;
    computeFlatTransposed(audio, lastAudioSample, paddingMode, result, expectedFrameCount);
    return result;
}

void AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                                PaddingMode paddingMode, FlatResult &result,
                                                std::optional<std::int64_t> expectedFrameCount) {
    const auto length = static_cast<std::int64_t>(audio.size());
    const std::int64_t pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
    const std::int64_t paddedLength = length + 2 * pad;
    // A pre-padded signal is framed by whole FFT lengths, hence nFFT rather than the window length.
    const std::int64_t computable = paddingMode == PaddingMode::center
                                        ? (paddedLength - winLength_) / hopLength_ + 1
                                        : std::max<std::int64_t>(0, (length - nFFT_) / hopLength_ + 1);
    // An expected count replaces the computed one even when larger; fillFrame then supplies zeros
    // past the signal.
    const std::int64_t frames = expectedFrameCount.value_or(computable);
    if (frames <= 0 || length == 0) {
        result = emptyResult();
        return;
    }
    const std::int64_t outputFrames = roundedUpToPadTo(frames);
    // Frames are appended as they are computed: the output's fresh pages are written once, not zeroed
    // first (on these machines first touches of memory cost more than the arithmetic).
    result.melLength = frames;
    result.numFrames = outputFrames;
    // clear() keeps the capacity, and reserve() already covers the padTo_ frames, so neither the
    // appends nor the final resize reallocates.
    result.mel.clear();
    result.mel.reserve(static_cast<std::size_t>(nMels_ * outputFrames));
    computeFrames({audio, pad, preemph_, lastAudioSample}, frames, (nFFT_ - winLength_) / 2, Layout::frameMajor,
                  result.mel, outputFrames);
    result.mel.resize(static_cast<std::size_t>(nMels_ * outputFrames), 0.0f);
}

// One frame of zeros gives `mel` nMels values, while melLength 0 marks that none was computed.
// padTo_ is not applied here.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::emptyResult() const {
    return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
}

std::int64_t AudioMelSpectrogram::roundedUpToPadTo(std::int64_t frames) const {
    // Rounds up to a multiple: 101 frames with a padTo_ of 16 give 116 / 16 = 7, then 112. The
    // constructor keeps padTo_ at 1 or more, so the division is defined.
    return (frames + padTo_ - 1) / padTo_ * padTo_;
}

void AudioMelSpectrogram::computeFrames(const SignalView &signal, std::int64_t frameCount, int placement,
                                        Layout layout, std::vector<float> &out, std::int64_t bandStride) {
    const std::size_t bandCount = bands_.size();
    for (std::int64_t t = 0; t < frameCount; ++t) {
        // Adding placement to the read position as well as to the window's place keeps padded
        // sample t × hop + i at position i of the FFT frame.
        fillFrame(signal, t * hopLength_ + placement, placement);
        fft_->powerSpectrum(frame_.data(), power_.data());
        for (std::size_t m = 0; m < bandCount; ++m)
            frameBands_[m] = bands_[m].energy(power_.data());
        takeLogarithm(frameBands_.data(), bandCount);
        if (layout == Layout::frameMajor) {
            out.insert(out.end(), frameBands_.begin(), frameBands_.end());
            continue;
        }
        for (std::size_t m = 0; m < bandCount; ++m)
            out[static_cast<std::size_t>(static_cast<std::int64_t>(m) * bandStride + t)] = frameBands_[m];
    }
}

// Reads the frame straight from the caller's samples: the padding and the pre-emphasis are applied on
// the way, so no padded copy of the whole signal is made. The frame is formed in double precision: the
// pre-emphasis takes away most of the low frequencies, and single-precision rounding of what is left
// would be a large part of the quietest bands.
void AudioMelSpectrogram::fillFrame(const SignalView &signal, std::int64_t start, int placement) {
    // With centre padding the last window can run past the padded end, since the frame count
    // leaves placement out. count drops to the samples that remain, and to 0 for a frame wholly
    // past the signal.
    const std::int64_t count = std::clamp<std::int64_t>(signal.paddedLength() - start, 0, winLength_);
    double *target = frame_.data() + placement;
    // frame_ still holds the previous frame, so both sides of the window are cleared.
    std::fill(frame_.begin(), frame_.begin() + placement, 0.0);
    std::fill(target + count, frame_.data() + frame_.size(), 0.0);
    const float *window = hannWindow_.data();
    const std::int64_t first = start - signal.pad;
    // This path reads samples[i − 1], so it needs a real sample before the window and the whole
    // window inside the audio. With a pad of 256, a placement of 56 and a hop of 160, frame 1
    // starts at −40 and goes through at(), while frame 2 starts at 120 and can come here. Both do
    // the same arithmetic.
    if (first >= 1 && first + count <= static_cast<std::int64_t>(signal.audio.size())) {
        const float *samples = signal.audio.data() + first;
        const double preemph = signal.preemph;
        if (preemph == 0.0) {
            for (std::int64_t i = 0; i < count; ++i)
                target[i] = double{samples[i]} * window[i];
        } else {
            for (std::int64_t i = 0; i < count; ++i)
                target[i] = (double{samples[i]} - preemph * samples[i - 1]) * window[i];
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i)
        target[i] = signal.at(start + i) * window[i];
}

void AudioMelSpectrogram::takeLogarithm(float *values, std::size_t count) const {
    // Adding the floor shifts values slightly; clamping leaves those above it as they are. Either
    // way a band of zero energy gives ln(2^-24), about −16.64, with the default floor, instead of
    // minus infinity.
    if (logFloorMode_ == LogFloorMode::additive) {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = std::log(values[i] + logFloor_);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        values[i] = std::log(values[i] <= logFloor_ ? logFloor_ : values[i]);
}

} // namespace sonvale
