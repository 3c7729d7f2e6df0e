/*
 * Tests the conversion of audio samples into log-mel spectrogram frames. The class under test
 * offers a nested form and two flat ones, which differ in layout, padding, pre-emphasis and frame
 * count. Its numbers are compared with a slow double-precision model written out in this test
 * code, which builds the window, the mel filters and a direct Fourier sum from the formulas. Other
 * tests fix the frame counts, the zero frames added as padding, the log floor, the reuse of a
 * result object and the rejected configurations.
 */
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "Sonvale/Shared/AudioMelSpectrogramError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

using sonvale::AudioMelSpectrogram;
using sonvale::AudioMelSpectrogramError;
using Padding = AudioMelSpectrogram::PaddingMode;
using Floor = AudioMelSpectrogram::LogFloorMode;

namespace {

// The natural logarithm of 2^-24: -24 × 0.693147 = -16.635532.
constexpr float kLogOfDefaultFloor = -16.635532f;

// The same seed gives the same samples within one build. The distribution's exact values may
// differ between standard libraries, so no test relies on them.
std::vector<float> noise(std::size_t count, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (auto &s : samples)
        s = sample(generator);
    return samples;
}

// The front end written out in double precision with a naive DFT, straight from the textbook formulas.
struct ReferenceMel {
    // The defaults equal those of a default-constructed AudioMelSpectrogram, so a test overrides
    // only the settings it changes in both.
    int sampleRate = 16000, nMels = 128, nFFT = 512, hop = 160, win = 400;
    double preemph = 0.97, floor = std::ldexp(1.0, -24);
    bool clamped = false, periodic = false;

    // Linear below 1000 Hz and logarithmic above. Both branches meet at 15 mels for 1000 Hz, and a
    // factor of 6.4 adds 27 more, so 6400 Hz is 42 mels.
    static double hzToMel(double hz) {
        return hz < 1000 ? hz * 3 / 200 : 15 + std::log(hz / 1000) * 27 / std::log(6.4);
    }
    static double melToHz(double m) { return m < 15 ? m * 200 / 3 : 1000 * std::exp((m - 15) * std::log(6.4) / 27); }

    std::vector<std::vector<double>> filterbank() const {
        const int bins = nFFT / 2 + 1;
        // Each triangle needs a left edge, a peak and a right edge and shares them with its
        // neighbours, so 128 bands need 130 points. They are evenly spaced in mels from 0 to half
        // the sample rate.
        std::vector<double> edges(nMels + 2);
        for (int i = 0; i < nMels + 2; ++i)
            edges[i] = melToHz(hzToMel(sampleRate / 2.0) * i / (nMels + 1));
        std::vector<std::vector<double>> bank(nMels, std::vector<double>(bins));
        for (int m = 0; m < nMels; ++m) {
            for (int j = 0; j < bins; ++j) {
                const double f = double(sampleRate) * j / nFFT;
                // Both slopes reach 1 at the peak, edges[m + 1]. The smaller of the two is the
                // triangle, and outside it one slope is negative, which the clamp turns into 0.
                const double rise = (f - edges[m]) / (edges[m + 1] - edges[m]);
                const double fall = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
                // The factor 2 / width scales a triangle of height 1 to unit area, so wide high
                // bands don't outweigh narrow low ones.
                bank[m][j] = std::max(0.0, std::min(rise, fall)) * 2 / (edges[m + 2] - edges[m]);
            }
        }
        return bank;
    }

    // The periodic window divides by its length and the symmetric one by its length minus 1, so
    // only the symmetric one returns to zero at its last sample.
    std::vector<double> window() const {
        std::vector<double> w(win);
        for (int i = 0; i < win; ++i)
            w[i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / (periodic ? win : win - 1)));
        return w;
    }

    // Log-mel bands of frame t, whose window starts at `start` in `signal` and sits at `placement` in the frame.
    std::vector<double> frameBands(const std::vector<double> &signal, long start, int placement) const {
        const auto w = window();
        std::vector<double> frame(nFFT, 0.0);
        // Samples past the end of the signal are left at the zeros the frame was created with.
        for (int i = 0; i < win && start + i < long(signal.size()); ++i)
            frame[placement + i] = signal[start + i] * w[i];
        std::vector<double> power(nFFT / 2 + 1);
        // For real input the upper half of the spectrum mirrors the lower, so nFFT / 2 + 1 bins
        // are enough.
        for (int k = 0; k <= nFFT / 2; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < nFFT; ++n) {
                // Taking the product modulo nFFT keeps the angle within one turn, which avoids
                // losing precision in the cosine of a large argument.
                const double angle = 2 * std::numbers::pi * double((long(k) * n) % nFFT) / nFFT;
                re += frame[n] * std::cos(angle);
                im -= frame[n] * std::sin(angle);
            }
            power[k] = re * re + im * im;
        }
        std::vector<double> bands;
        for (const auto &row : filterbank()) {
            double v = 0;
            for (std::size_t k = 0; k < row.size(); ++k)
                v += row[k] * power[k];
            // Two ways to keep the logarithm finite: raise small values to the floor, or add the
            // floor to every value.
            bands.push_back(clamped ? std::log(std::max(v, floor)) : std::log(v + floor));
        }
        return bands;
    }

    // Pre-emphasis is applied before the zero padding, so the padding stays exactly zero. The
    // first sample has no predecessor and uses `last`, the final sample of the preceding audio.
    std::vector<double> emphasized(const std::vector<float> &audio, double last, long pad) const {
        std::vector<double> s(audio.size() + 2 * pad, 0.0);
        for (std::size_t k = 0; k < audio.size(); ++k)
            s[pad + k] = audio[k] - preemph * (k ? audio[k - 1] : last);
        return s;
    }

    // Frame-major log-mel frames of the flat forms.
    std::vector<std::vector<double>> flatFrames(const std::vector<float> &audio, double last, bool center,
                                                long frames) const {
        const long pad = center ? nFFT / 2 : 0;
        const auto signal = emphasized(audio, last, pad);
        // A 400-sample window in a 512-sample frame starts at (512 - 400) / 2 = 56. Frame t
        // therefore reads from t × hop + 56 and writes to that same place in the frame.
        const int placement = (nFFT - win) / 2;
        std::vector<std::vector<double>> out;
        for (long t = 0; t < frames; ++t)
            out.push_back(frameBands(signal, t * hop + placement, placement));
        return out;
    }
};

void expectFrameMajorNear(const AudioMelSpectrogram::FlatResult &got, const std::vector<std::vector<double>> &want,
                          int nMels) {
    // The length is checked first, because the loop indexes the result by the expected number of
    // frames.
    ASSERT_EQ(got.melLength, long(want.size()));
    for (std::size_t t = 0; t < want.size(); ++t)
        for (int m = 0; m < nMels; ++m)
            ASSERT_NEAR(got.mel[t * nMels + m], want[t][m], 1e-4) << "frame " << t << " band " << m;
}

} // namespace

TEST(AudioMelSpectrogram, FrameCountsOfOneSecond) {
    AudioMelSpectrogram mel;
    const auto audio = noise(16000);
    const auto flat = mel.computeFlat(audio);
    const auto transposed = mel.computeFlatTransposed(audio);
    const auto nested = mel.compute(audio);
    // The flat forms pad by half an FFT at both ends, which gives 16000 / 160 + 1 = 101 frames.
    EXPECT_EQ(flat.melLength, 101);
    EXPECT_EQ(flat.numFrames, 101);
    EXPECT_EQ(flat.mel.size(), 128u * 101);
    EXPECT_EQ(transposed.melLength, 101);
    EXPECT_EQ(transposed.mel.size(), 128u * 101);
    // The nested form has no padding and counts whole windows: (16000 - 400) / 160 = 97 after
    // truncation, plus 1.
    EXPECT_EQ(nested.melLength, 98);
    ASSERT_EQ(nested.mel.size(), 1u);
    ASSERT_EQ(nested.mel[0].size(), 128u);
    EXPECT_EQ(nested.mel[0][5].size(), 98u);
}

TEST(AudioMelSpectrogram, EmptyAudioGivesOneZeroFrameOrNothing) {
    AudioMelSpectrogram mel;
    for (const auto &result : {mel.computeFlat({}), mel.computeFlatTransposed({}),
                               mel.computeFlatTransposed({}, 0.0f, Padding::prePadded, 5)}) {
        // An empty input still yields one frame of storage, filled with plain zeros and not with
        // the log floor. melLength says that none of it is real, and the requested count of 5 is
        // ignored.
        EXPECT_EQ(result.melLength, 0);
        EXPECT_EQ(result.numFrames, 1);
        EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
    }
    const auto nested = mel.compute({});
    EXPECT_EQ(nested.melLength, 0);
    EXPECT_TRUE(nested.mel.empty());
}

TEST(AudioMelSpectrogram, PadsTheFrameCountToAMultipleWithZeroFrames) {
    // The last argument rounds the frame count up to a multiple of 8, from 101 to 104. melLength
    // keeps the real count, and numFrames gives the stored one.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 8);
    const auto audio = noise(16000);
    const auto flat = mel.computeFlat(audio);
    const auto transposed = mel.computeFlatTransposed(audio);
    for (const auto *result : {&flat, &transposed}) {
        EXPECT_EQ(result->melLength, 101);
        EXPECT_EQ(result->numFrames, 104);
        ASSERT_EQ(result->mel.size(), 128u * 104);
    }
    for (int m = 0; m < 128; ++m) {
        // The added frames hold exactly 0, not the log of the floor. The flat layout keeps a band
        // together, so its stride is the padded 104; the transposed one keeps a frame together.
        for (int t = 101; t < 104; ++t) {
            EXPECT_EQ(flat.mel[m * 104 + t], 0.0f);
            EXPECT_EQ(transposed.mel[t * 128 + m], 0.0f);
        }
        EXPECT_NE(flat.mel[m * 104 + 100], 0.0f);
    }
    // Both layouts come from the same products, so they hold the same values bit for bit, each in its own
    // place.
    for (int m = 0; m < 128; ++m)
        for (int t = 0; t < 101; ++t)
            ASSERT_EQ(flat.mel[m * 104 + t], transposed.mel[t * 128 + m]) << "band " << m << " frame " << t;
    // Both 0 and 1 mean no rounding, and 0 is stored as 1.
    for (int padTo : {0, 1}) {
        AudioMelSpectrogram unpadded(16000, 128, 512, 160, 400, 0.97f, padTo);
        EXPECT_EQ(unpadded.computeFlat(audio).numFrames, 101) << padTo;
        EXPECT_EQ(unpadded.padTo(), 1);
    }
}

TEST(AudioMelSpectrogram, PrePaddedFrameCounts) {
    AudioMelSpectrogram mel;
    // With 353 samples, -159 / 160 truncates to 0 and gives one frame; with 352, -160 / 160 is -1
    // and gives none. An expected count replaces the formula: 1000 samples would give 4 frames,
    // but 9 are made when asked for, and zero or less gives none.
    struct Case {
        std::size_t samples;
        std::optional<std::int64_t> expected;
        std::int64_t frames;
    };
    // (N − nFFT) / hop + 1 truncates toward zero, so up to hop − 1 missing samples still give one frame.
    for (auto [samples, expected, frames] : {Case{512, {}, 1},
                                             {672, {}, 2},
                                             {671, {}, 1},
                                             {353, {}, 1},
                                             {352, {}, 0},
                                             {1000, 0, 0},
                                             {1000, -4, 0},
                                             {1000, 9, 9}}) {
        const auto result = mel.computeFlatTransposed(noise(samples), 0.0f, Padding::prePadded, expected);
        EXPECT_EQ(result.melLength, frames) << samples;
        // Even without a real frame, the result has one stored frame.
        EXPECT_EQ(result.numFrames, std::max<std::int64_t>(frames, 1)) << samples;
    }
}

TEST(AudioMelSpectrogram, ExpectedFrameCountStopsEarlyOrFillsWithTheFloor) {
    AudioMelSpectrogram mel;
    const auto audio = noise(3200);
    const auto full = mel.computeFlatTransposed(audio, 0.0f, Padding::center, std::nullopt);
    ASSERT_EQ(full.melLength, 21);
    // Asking for fewer frames only stops the loop sooner, so the ten frames equal the start of the
    // full result exactly.
    const auto shorter = mel.computeFlatTransposed(audio, 0.0f, Padding::center, 10);
    ASSERT_EQ(shorter.mel.size(), 10u * 128);
    EXPECT_TRUE(std::equal(shorter.mel.begin(), shorter.mel.end(), full.mel.begin()));
    // The padded signal has 256 + 3200 + 256 = 3712 samples. Frame 32 would start at 5120, well
    // past its end, and the frames before it that hold real audio must be unchanged.
    const auto longer = mel.computeFlatTransposed(audio, 0.0f, Padding::center, 40);
    ASSERT_EQ(longer.mel.size(), 40u * 128);
    EXPECT_TRUE(std::equal(full.mel.begin(), full.mel.end(), longer.mel.begin()));
    // Frames that start past the padded signal see only zeros.
    for (std::size_t i = 32 * 128; i < longer.mel.size(); ++i)
        ASSERT_NEAR(longer.mel[i], kLogOfDefaultFloor, 1e-5);
}

TEST(AudioMelSpectrogram, AResultPassedAgainGetsWhatAFreshOneWould) {
    AudioMelSpectrogram mel;
    const auto longAudio = noise(9600, 5), shortAudio = noise(3200, 6);
    AudioMelSpectrogram::FlatResult reused;
    // Going from long to short and back makes the object shrink from 61 frames to 21 and grow
    // again, so values left from an earlier call would show up.
    for (const auto *audio : {&longAudio, &shortAudio, &longAudio}) {
        mel.computeFlatTransposed(*audio, 0.1f, Padding::center, reused);
        const auto fresh = mel.computeFlatTransposed(*audio, 0.1f);
        EXPECT_EQ(reused.melLength, fresh.melLength);
        EXPECT_EQ(reused.numFrames, fresh.numFrames);
        EXPECT_EQ(reused.mel, fresh.mel);
    }
    mel.computeFlatTransposed({}, 0.0f, Padding::center, reused);
    EXPECT_EQ(reused.mel, mel.computeFlatTransposed({}).mel);
}

TEST(AudioMelSpectrogram, SilenceGivesTheLogarithmOfTheFloorInBothFloorModes) {
    // With zero energy the two modes agree: log(0 + floor) and log(max(0, floor)) are the same
    // number.
    for (Floor mode : {Floor::additive, Floor::clamped}) {
        AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, AudioMelSpectrogram::defaultLogFloor, mode);
        const auto result = mel.computeFlat(std::vector<float>(1600, 0.0f));
        for (float v : result.mel)
            ASSERT_NEAR(v, kLogOfDefaultFloor, 1e-5);
    }
    AudioMelSpectrogram coarse(16000, 128, 512, 160, 400, 0.97f, 1, 1e-5f, Floor::clamped);
    EXPECT_NEAR(coarse.computeFlat(std::vector<float>(1600, 0.0f)).mel[7], std::log(1e-5f), 1e-6);
}

TEST(AudioMelSpectrogram, MatchesADoublePrecisionReferenceInEveryMode) {
    const auto audio = noise(4000, 11);
    const float last = 0.37f;

    {
        SCOPED_TRACE("defaults, centre padding, both flat layouts");
        AudioMelSpectrogram mel;
        ReferenceMel ref;
        // 4000 / 160 + 1 = 26 frames with centre padding.
        const auto want = ref.flatFrames(audio, last, true, 26);
        expectFrameMajorNear(mel.computeFlatTransposed(audio, last), want, 128);
        const auto flat = mel.computeFlat(audio, last);
        ASSERT_EQ(flat.melLength, 26);
        for (int t = 0; t < 26; ++t)
            for (int m = 0; m < 128; ++m)
                ASSERT_NEAR(flat.mel[m * 26 + t], want[t][m], 1e-4);
    }
    {
        SCOPED_TRACE("pre-padded, exact frame count, periodic window, clamped floor, no pre-emphasis");
        AudioMelSpectrogram mel(16000, 80, 512, 160, 400, 0.0f, 1, 1e-10f, Floor::clamped, true);
        // The floor is the float constant widened to double, so both sides use the same value and
        // not the slightly different decimal 1e-10. With pre-emphasis off, the last sample passed
        // in has no influence.
        ReferenceMel ref{.nMels = 80, .preemph = 0.0, .floor = double(1e-10f), .clamped = true, .periodic = true};
        expectFrameMajorNear(mel.computeFlatTransposed(audio, last, Padding::prePadded, 22),
                             ref.flatFrames(audio, last, false, 22), 80);
    }
    {
        SCOPED_TRACE("pre-padded with the carried last sample and a window as long as the FFT");
        AudioMelSpectrogram mel(16000, 64, 400, 160, 400, 0.97f, 1, 1e-5f, Floor::additive, true);
        // With the window as long as the FFT there is no offset inside the frame, and (4000 - 400)
        // / 160 + 1 truncates to 23 frames.
        ReferenceMel ref{.nMels = 64, .nFFT = 400, .floor = double(1e-5f), .periodic = true};
        expectFrameMajorNear(mel.computeFlatTransposed(audio, last, Padding::prePadded),
                             ref.flatFrames(audio, last, false, 23), 64);
    }
    {
        SCOPED_TRACE("nested form: window at the frame start, no pre-emphasis, no padding");
        AudioMelSpectrogram mel;
        // The nested form is given no last sample, so the reference frames are taken from the raw
        // audio, with no offset in the frame.
        ReferenceMel ref{.preemph = 0.0};
        const auto result = mel.compute(audio);
        std::vector<double> plain(audio.begin(), audio.end());
        ASSERT_EQ(result.melLength, 23);
        for (int t = 0; t < 23; ++t) {
            const auto want = ref.frameBands(plain, long(t) * 160, 0);
            for (int m = 0; m < 128; ++m)
                ASSERT_NEAR(result.mel[0][m][t], want[m], 1e-4) << t << " " << m;
        }
    }
}

TEST(AudioMelSpectrogram, OnlyTheFirstSamplesPreEmphasisUsesTheLastSample) {
    AudioMelSpectrogram mel;
    const auto audio = noise(1600);
    const auto a = mel.computeFlatTransposed(audio, 0.0f);
    const auto b = mel.computeFlatTransposed(audio, 0.9f);
    // The first sample sits in the first three frames only (hop 160, window 400 centred in 512).
    EXPECT_NE(std::vector<float>(a.mel.begin(), a.mel.begin() + 128),
              std::vector<float>(b.mel.begin(), b.mel.begin() + 128));
    // Frame 3 begins its window at 3 × 160 + 56 = 536 in the padded signal, after the first audio
    // sample at 256. From there on the two results must be equal bit for bit.
    EXPECT_TRUE(std::equal(a.mel.begin() + 3 * 128, a.mel.end(), b.mel.begin() + 3 * 128));
}

TEST(AudioMelSpectrogram, HannWindowDividesByLengthOrLengthMinusOne) {
    const auto periodic = AudioMelSpectrogram::createHannWindow(400, true);
    const auto symmetric = AudioMelSpectrogram::createHannWindow(400, false);
    ASSERT_EQ(periodic.size(), 400u);
    // The indices include the places where the two windows differ clearly: the periodic one peaks
    // at 200, and only the symmetric one is back at zero at 399.
    for (int i : {0, 1, 100, 200, 399}) {
        EXPECT_NEAR(periodic[i], 0.5 * (1 - std::cos(2 * std::numbers::pi * i / 400)), 1e-6) << i;
        EXPECT_NEAR(symmetric[i], 0.5 * (1 - std::cos(2 * std::numbers::pi * i / 399)), 1e-6) << i;
    }
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, true).empty());
    // A symmetric window of length 1 would divide by zero, so it is defined as the single value 1.
    EXPECT_EQ(AudioMelSpectrogram::createHannWindow(1, false), std::vector<float>{1.0f});
    // A default-constructed object uses the symmetric window.
    EXPECT_EQ(AudioMelSpectrogram().getHannWindow(), symmetric);
}

TEST(AudioMelSpectrogram, FilterbankSpansZeroToNyquistWithUnitAreaBands) {
    AudioMelSpectrogram mel;
    const auto &bank = mel.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    // 512 / 2 + 1 = 257 bins, spaced 16000 / 512 = 31.25 Hz apart.
    ASSERT_EQ(bank[0].size(), 257u);
    EXPECT_EQ(bank[0][0], 0.0f);             // the bottom edge, 0 Hz
    EXPECT_GT(bank[0][1], 0.0f);             // 31.25 Hz
    EXPECT_NEAR(bank[127][256], 0.0f, 1e-6); // the top edge, 8000 Hz up to single-precision rounding
    EXPECT_GT(bank[127][255], 0.0f);
    const auto want = ReferenceMel{}.filterbank();
    for (int m = 0; m < 128; ++m)
        for (int j = 0; j < 257; ++j)
            ASSERT_NEAR(bank[m][j], want[m][j], 1e-6 + 1e-5 * want[m][j]) << m << " " << j;
}

TEST(AudioMelSpectrogram, RejectsSizesThatCannotFrameASignal) {
    struct Case {
        int sampleRate, nMels, nFFT, hop, win;
    };
    // The rows cover a zero and a negative hop, a window longer than the FFT, and a zero for the
    // FFT size, band count, sample rate and window. A window equal to the FFT size is allowed, as
    // another test shows.
    for (auto [rate, mels, fft, hop, win] : {Case{16000, 128, 512, 0, 400},
                                             {16000, 128, 512, -160, 400},
                                             {16000, 128, 512, 160, 513},
                                             {16000, 128, 0, 160, 0},
                                             {16000, 0, 512, 160, 400},
                                             {0, 128, 512, 160, 400},
                                             {16000, 128, 512, 160, 0}}) {
        EXPECT_THROW(AudioMelSpectrogram(rate, mels, fft, hop, win), AudioMelSpectrogramError)
            << rate << " " << mels << " " << fft << " " << hop << " " << win;
    }
    // The first row above already proves that this configuration throws, so only the wording is
    // checked here.
    try {
        AudioMelSpectrogram(16000, 128, 512, 0, 400);
    } catch (const AudioMelSpectrogramError &error) {
        EXPECT_STREQ(error.what(), "Invalid mel spectrogram configuration: hopLength must be positive, got 0");
    }
}
