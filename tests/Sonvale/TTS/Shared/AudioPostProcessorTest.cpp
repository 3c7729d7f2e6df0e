/*
 * Checks the audio filters, which work in place, against results computed another way. The
 * one-pole filters are compared with double-precision loops written here, the shelf with a Python
 * script reached through askPythonReference, and the combined processing with its stages called
 * one by one. A sweep serves for these comparisons and white noise for the stability checks. Tests
 * that compare keep the input and filter a copy, since the filter overwrites what it is given.
 */
#include "Sonvale/TTS/Shared/AudioPostProcessor.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "Sonvale/TTS/Shared/TTSError.hpp"
#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

namespace post = AudioPostProcessor;
constexpr float kSampleRate = 24000.0F;

// A sweep from 20 Hz to 11 kHz over a quarter second, so every filter sees its pass and stop bands.
std::vector<float> chirp() {
    constexpr double seconds = 0.25, low = 20.0, high = 11000.0;
    // A quarter second at 24000 samples per second makes 6000 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        // The phase is the integral of the frequency, hence the division by 2 * seconds. At t =
        // 0.25 its slope is 20 + 10980 = 11000 Hz, below half the rate; without the 2 the sweep
        // would end near 22 kHz and fold back.
        const double phase = 2.0 * M_PI * (low * t + (high - low) * t * t / (2.0 * seconds));
        samples[i] = static_cast<float>(0.8 * std::sin(phase) + 0.1); // with an offset for the high-pass
    }
    return samples;
}

// Float rounding keeps these filters within about 1e-7 of the exact result on a signal of amplitude 1; a
// tolerance of 1e-5 leaves room for that and still catches a coefficient off in its fifth digit.
void expectNear(const std::vector<float> &actual, const std::vector<double> &expected, double tolerance) {
    // The loop below indexes both vectors by the size of the first, so a difference in length has
    // to end this helper here.
    ASSERT_EQ(actual.size(), expected.size());
    // Only the largest deviation is judged, which gives one failure per signal rather than one per
    // sample.
    double worst = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    EXPECT_LT(worst, tolerance);
}

std::vector<double> highPassReference(const std::vector<float> &x, double cutoff) {
    // At 80 Hz and 24000 samples per second a is about 0.979: close to 1, so slow changes fade
    // while fast ones pass.
    const double rc = 1.0 / (2.0 * M_PI * cutoff), dt = 1.0 / kSampleRate, a = rc / (rc + dt);
    std::vector<double> y(x.begin(), x.end());
    // The recursion starts from 0 although y[0] keeps x[0]. Starting it from x[0] would let a
    // constant offset decay slowly instead of vanishing at the second sample. The input must not
    // be empty.
    double previousInput = x[0], previousOutput = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        previousOutput = a * (previousOutput + x[i] - previousInput);
        previousInput = x[i];
        y[i] = previousOutput;
    }
    return y;
}

std::vector<double> lowPassReference(const std::vector<float> &x, double cutoff) {
    // Here a is the weight of the new sample: about 0.72 at 10 kHz and 0.12 at 500 Hz, so a lower
    // cutoff smooths more.
    const double rc = 1.0 / (2.0 * M_PI * cutoff), dt = 1.0 / kSampleRate, a = dt / (rc + dt);
    // Copying x sets y[0] to the first input sample, from which the recursion runs; a constant
    // signal therefore passes unchanged.
    std::vector<double> y(x.begin(), x.end());
    for (std::size_t i = 1; i < x.size(); ++i)
        y[i] = (1.0 - a) * y[i - 1] + a * x[i];
    return y;
}

// One run of the reference for all gains: starting Python with SciPy is the slow part.
std::vector<std::vector<double>> shelfReference(const std::vector<float> &x, double frequency,
                                                const std::vector<float> &gainsDb) {
    const auto answer = testing::askPythonReference(
        SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/Shared/shelf_reference.py",
        {{"samples", x}, {"sampleRate", kSampleRate}, {"frequency", frequency}, {"gainsDb", gainsDb}});
    // The signals come back in the order of gainsDb, and the callers pair them by index.
    return answer.at("filtered").get<std::vector<std::vector<double>>>();
}

TEST(AudioPostProcessor, OnePoleFiltersMatchDoublePrecisionLoops) {
    const auto input = chirp();
    for (const float cutoff : {80.0F, 1000.0F}) {
        auto samples = input;
        post::removeRumble(samples, kSampleRate, cutoff);
        expectNear(samples, highPassReference(input, cutoff), 1e-5);
    }
    for (const float cutoff : {10000.0F, 500.0F}) {
        auto samples = input;
        post::smoothHighFrequencies(samples, kSampleRate, cutoff);
        expectNear(samples, lowPassReference(input, cutoff), 1e-5);
    }
}

TEST(AudioPostProcessor, DeEsserMatchesTheShelfOfTheReference) {
    const auto input = chirp();
    // The positive gain covers the shelf as a boost, which applyTtsPostProcessing does not use.
    const std::vector<float> gains{-6.0F, -18.0F, 4.0F};
    const auto expected = shelfReference(input, 6000.0, gains);
    ASSERT_EQ(expected.size(), gains.size());
    for (std::size_t i = 0; i < gains.size(); ++i) {
        auto samples = input;
        post::deEss(samples, kSampleRate, 6000.0F, gains[i]);
        // The failure is raised inside expectNear, which does not know the gain, so the trace
        // supplies it.
        SCOPED_TRACE(gains[i]);
        expectNear(samples, expected[i], 1e-5);
    }
}

TEST(AudioPostProcessor, DeEsserCutsHighsAndPassesLows) {
    // A 9 kHz tone loses about the shelf gain, a 200 Hz tone keeps its level.
    const auto level = [](float frequency) {
        // 4800 samples are 0.2 seconds, and the level is measured over the second half.
        std::vector<float> tone(4800);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = std::sin(2.0F * static_cast<float>(M_PI) * frequency * static_cast<float>(i) / kSampleRate);
        post::deEss(tone, kSampleRate, 6000.0F, -12.0F);
        float peak = 0.0F;
        for (std::size_t i = tone.size() / 2; i < tone.size(); ++i) // after the filter settles
            peak = std::max(peak, std::fabs(tone[i]));
        // The tone has amplitude 1, so 0 dB means an unchanged level.
        return 20.0F * std::log10(peak);
    };
    EXPECT_NEAR(level(200.0F), 0.0F, 0.3F);
    // The bound is looser than the -12 dB of the shelf because the cut is reached gradually above
    // the shelf frequency.
    EXPECT_LT(level(9000.0F), -9.0F);
}

// At the lowest shelf taken (the rate over 500) and at the strongest cut and boost, float arithmetic still
// follows the exact filter; far below that shelf it used to grow 10^4..10^8 times.
TEST(AudioPostProcessor, ShelfAtItsLimitsFollowsTheReference) {
    const auto input = chirp();
    const std::vector<float> gains{-60.0F, 60.0F};
    const auto expected = shelfReference(input, kSampleRate / 500.0F, gains);
    ASSERT_EQ(expected.size(), gains.size());
    for (std::size_t i = 0; i < gains.size(); ++i) {
        SCOPED_TRACE(gains[i]);
        auto samples = input;
        post::deEss(samples, kSampleRate, kSampleRate / 500.0F, gains[i]);
        // The tolerance follows the expected peak, since a boost of 60 dB multiplies by 1000 and
        // rounding errors grow with it. Starting at 1 keeps the tolerance at 0.01 or more when the
        // signal is cut.
        double peak = 1.0;
        for (const double value : expected[i])
            peak = std::max(peak, std::fabs(value));
        expectNear(samples, expected[i], 1e-2 * peak);
    }
}

TEST(AudioPostProcessor, ZeroDecibelShelfLeavesTheSignalAlone) {
    const auto input = chirp();
    auto samples = input;
    post::deEss(samples, kSampleRate, 6000.0F, 0.0F);
    // The samples still run through the filter arithmetic, so they are compared with a tolerance,
    // not for equality.
    expectNear(samples, std::vector<double>(input.begin(), input.end()), 1e-5);
}

TEST(AudioPostProcessor, ShortSignals) {
    struct Case {
        const char *label;
        // A plain function pointer accepts only lambdas without captures; kSampleRate needs none
        // because it is a namespace constant.
        void (*filter)(std::vector<float> &);
        std::size_t smallestChanged; // the fewest samples the filter changes
    };
    const Case cases[] = {
        {"removeRumble", [](std::vector<float> &s) { post::removeRumble(s, kSampleRate, 80.0F); }, 2},
        {"smoothHighFrequencies", [](std::vector<float> &s) { post::smoothHighFrequencies(s, kSampleRate, 1e4F); }, 2},
        {"deEss", [](std::vector<float> &s) { post::deEss(s, kSampleRate, 6000.0F, -6.0F); }, 3},
    };
    for (const auto &c : cases) {
        // Lengths 0 to 3 cover both sides of each threshold: the one-pole filters need a previous
        // sample, and the shelf leaves signals of fewer than three samples alone.
        for (std::size_t count = 0; count <= 3; ++count) {
            const std::vector<float> input{0.5F, -0.25F, 0.75F};
            std::vector<float> samples(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count));
            c.filter(samples);
            ASSERT_EQ(samples.size(), count);
            if (count < c.smallestChanged) {
                EXPECT_TRUE(std::equal(samples.begin(), samples.end(), input.begin())) << c.label << " " << count;
            } else {
                // A threshold of 2 marks the one-pole filters. The shelf is left out because
                // nothing here requires it to keep the first sample.
                if (c.smallestChanged == 2) {
                    EXPECT_EQ(samples[0], input[0]) << c.label; // the first sample is kept as it is
                }
                EXPECT_NE(samples[1], input[1]) << c.label << " " << count;
            }
        }
    }
}

TEST(AudioPostProcessor, RumbleFilterTurnsAConstantIntoSilenceAfterTheFirstSample) {
    std::vector<float> samples(100, 0.3F);
    post::removeRumble(samples, kSampleRate, 80.0F);
    EXPECT_EQ(samples[0], 0.3F);
    // Exact zero is right here: each step adds the difference of two equal samples to a previous
    // output of 0, so no rounding arises.
    EXPECT_TRUE(std::all_of(samples.begin() + 1, samples.end(), [](float s) { return s == 0.0F; }));
}

TEST(AudioPostProcessor, TtsPostProcessingAppliesTheStagesItIsAskedFor) {
    const auto input = chirp();
    const auto run = [&](float deEssAmount, bool smoothing) {
        auto samples = input;
        post::applyTtsPostProcessing(samples, kSampleRate, deEssAmount, smoothing);
        return samples;
    };
    auto highPassOnly = input;
    post::removeRumble(highPassOnly, kSampleRate, 80.0F);
    // De-essing runs only for a negative amount. NaN counts as not asked for, and a positive
    // amount is skipped although deEss itself would take it as a boost.
    for (const float skipped : {0.0F, 3.0F, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(run(skipped, false), highPassOnly) << skipped;

    // The order is high-pass, shelf, low-pass. The comparison is exact, so another order or
    // another frequency in applyTtsPostProcessing shows up through rounding alone.
    auto everything = highPassOnly;
    post::deEss(everything, kSampleRate, 6000.0F, -6.0F);
    post::smoothHighFrequencies(everything, kSampleRate, 10000.0F);
    EXPECT_EQ(run(-6.0F, true), everything);

    auto smoothedOnly = highPassOnly;
    post::smoothHighFrequencies(smoothedOnly, kSampleRate, 10000.0F);
    EXPECT_EQ(run(0.0F, true), smoothedOnly);
}

float peakOf(const std::vector<float> &samples) {
    float peak = 0.0F;
    for (const float x : samples)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

// Full-scale white noise: every band up to half the rate, where an unstable filter shows first.
std::vector<float> whiteNoise(std::size_t count) {
    // A fixed seed gives the same noise in every run, which keeps the measured bounds below
    // repeatable.
    SplitMix64 rng(17);
    std::vector<float> samples(count);
    for (auto &x : samples)
        x = static_cast<float>(2.0 * rng.nextDouble() - 1.0);
    return samples;
}

double rmsOf(const std::vector<float> &samples) {
    // Summing in double keeps the rounding of thousands of squares far below the 0.1 % allowed to
    // the energy.
    double sum = 0.0;
    for (const float x : samples)
        sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// No filter adds gain at any frequency, so the noise comes out with no more energy than it went in with.
// Its peak may pass the input's a little (the phase shifts of a high-pass or a shelf line up some
// samples: about 17 % at most here, at every rate); an unstable filter grows without bound.
TEST(AudioPostProcessor, EveryFilterStaysFiniteAndAddsNoGainAtEveryRate) {
    const auto input = whiteNoise(24000);
    const float inputPeak = peakOf(input);
    const double inputRms = rmsOf(input);
    // The rates put the fixed frequencies on both sides of half the rate: at 8000 both 6 kHz and
    // 10 kHz lie above 4000, at 12000 the shelf sits exactly on the half, at 16000 only the
    // low-pass is above it, and at 24000 neither is.
    for (const float rate : {8000.0F, 11025.0F, 12000.0F, 16000.0F, 24000.0F}) {
        // The list is rebuilt for each rate because its lambdas refer to the loop variable.
        const std::vector<std::pair<std::string, std::function<void(std::vector<float> &)>>> filters{
            {"everything", [&](std::vector<float> &s) { post::applyTtsPostProcessing(s, rate, -6.0F, true); }},
            {"strong de-essing", [&](std::vector<float> &s) { post::applyTtsPostProcessing(s, rate, -24.0F, true); }},
            {"shelf at 6 kHz", [&](std::vector<float> &s) { post::deEss(s, rate, 6000.0F, -6.0F); }},
            {"shelf at half the rate", [&](std::vector<float> &s) { post::deEss(s, rate, rate / 2, -6.0F); }},
            {"low-pass at 10 kHz", [&](std::vector<float> &s) { post::smoothHighFrequencies(s, rate, 10000.0F); }},
            {"high-pass at 80 Hz", [&](std::vector<float> &s) { post::removeRumble(s, rate, 80.0F); }},
        };
        for (const auto &[name, filter] : filters) {
            SCOPED_TRACE(name + " at " + std::to_string(rate));
            auto samples = input;
            filter(samples);
            // This must come before the peak check: std::max keeps its first argument when
            // compared with NaN, so peakOf would pass over a NaN sample.
            ASSERT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
            EXPECT_LE(rmsOf(samples), inputRms * 1.001);
            EXPECT_LE(peakOf(samples), 1.25F * inputPeak);
        }
    }
    // Below half the rate the shelf still cuts: at 16 kHz the 6 kHz shelf takes energy out of the noise.
    auto shelved = input;
    post::deEss(shelved, 16000.0F, 6000.0F, -12.0F);
    // The bounds above would also hold for a filter that does nothing, so this asks for a change.
    EXPECT_NE(shelved, input);
}

TEST(AudioPostProcessor, ARateOrFrequencyThatIsNotPositiveAndFiniteIsRefusedLeavingTheSamples) {
    const auto input = chirp();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *label;
        std::function<void(std::vector<float> &)> filter;
        const char *refusal;
    };
    // The refused gains given to applyTtsPostProcessing matter most: the shelf is its second
    // stage, so its arguments have to be checked before the high-pass writes anything, or the
    // samples would already differ. In the last row 48 MHz over 500 is 96000, above the fixed 6000
    // Hz of the shelf.
    const Case cases[] = {
        {"rate 0", [](auto &s) { post::applyTtsPostProcessing(s, 0.0F, -6.0F, true); },
         "Processing failed: sample rate must be a positive finite number, got 0.0"},
        {"negative rate", [](auto &s) { post::applyTtsPostProcessing(s, -24000.0F, 0.0F, false); },
         "Processing failed: sample rate must be a positive finite number, got -24000.0"},
        {"NaN rate", [&](auto &s) { post::applyTtsPostProcessing(s, kNaN, -6.0F, true); },
         "Processing failed: sample rate must be a positive finite number, got nan"},
        {"infinite rate", [&](auto &s) { post::removeRumble(s, kInf, 80.0F); },
         "Processing failed: sample rate must be a positive finite number, got inf"},
        {"shelf at rate 0", [](auto &s) { post::deEss(s, 0.0F, 6000.0F, -6.0F); },
         "Processing failed: sample rate must be a positive finite number, got 0.0"},
        {"low-pass at NaN rate", [&](auto &s) { post::smoothHighFrequencies(s, kNaN, 10000.0F); },
         "Processing failed: sample rate must be a positive finite number, got nan"},
        {"high-pass at 0 Hz", [](auto &s) { post::removeRumble(s, kSampleRate, 0.0F); },
         "Processing failed: filter frequency must be a positive finite number, got 0.0"},
        {"shelf at NaN Hz", [&](auto &s) { post::deEss(s, kSampleRate, kNaN, -6.0F); },
         "Processing failed: filter frequency must be a positive finite number, got nan"},
        {"shelf gain -inf", [&](auto &s) { post::deEss(s, kSampleRate, 6000.0F, -kInf); },
         "Processing failed: shelf gain must be a number of decibels from -60.0 to 60.0, got -inf"},
        {"shelf gain NaN", [&](auto &s) { post::deEss(s, kSampleRate, 6000.0F, kNaN); },
         "Processing failed: shelf gain must be a number of decibels from -60.0 to 60.0, got nan"},
        {"shelf gain +800 dB", [&](auto &s) { post::deEss(s, kSampleRate, 6000.0F, 800.0F); },
         "Processing failed: shelf gain must be a number of decibels from -60.0 to 60.0, got 800.0"},
        {"shelf gain -61 dB", [&](auto &s) { post::deEss(s, kSampleRate, 6000.0F, -61.0F); },
         "Processing failed: shelf gain must be a number of decibels from -60.0 to 60.0, got -61.0"},
        {"shelf at 0.5 Hz", [&](auto &s) { post::deEss(s, kSampleRate, 0.5F, -6.0F); },
         "Processing failed: shelf frequency must be at least 48.0 Hz (the sample rate over 500), got 0.5"},
        {"de-essing by -inf dB", [&](auto &s) { post::applyTtsPostProcessing(s, kSampleRate, -kInf, false); },
         "Processing failed: shelf gain must be a number of decibels from -60.0 to 60.0, got -inf"},
        {"de-essing by -100 dB", [&](auto &s) { post::applyTtsPostProcessing(s, kSampleRate, -100.0F, true); },
         "Processing failed: shelf gain must be a number of decibels from -60.0 to 60.0, got -100.0"},
        {"de-essing at 48 MHz", [&](auto &s) { post::applyTtsPostProcessing(s, 48e6F, -3.0F, false); },
         "Processing failed: shelf frequency must be at least 96000.0 Hz (the sample rate over 500), got 6000.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto samples = input;
        try {
            c.filter(samples);
            ADD_FAILURE() << "not refused";
        } catch (const TTSError &error) {
            EXPECT_EQ(error.kind(), TTSErrorCode::processingFailed);
            EXPECT_STREQ(error.what(), c.refusal);
        }
        // Placed after the try block, so the samples are compared whether or not the call threw.
        EXPECT_EQ(samples, input);
    }
}

} // namespace
} // namespace sonvale
