/*
 * Checks the signal code that turns pitch values into a waveform and a waveform into magnitude and
 * phase rows. Both directions are compared with a Python reference; further tests derive single
 * values by hand, such as the constant for unvoiced stretches and the phases of the purely real
 * bins. All of them share one small parameter set with nine harmonic weights and a 20-point
 * transform. The remaining tests cover the accepted ranges and keep two kinds of failure apart: a
 * broken rule gives an invalidInput error, an undecodable side file an error of another type.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "support/PythonReference.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>

namespace sonvale {
namespace {

using Source = KokoroAneV3NativeSource;
constexpr double kPi = std::numbers::pi;

// Weights that make every harmonic count, and a Hann-windowed 20-point transform.
Source::Parameters parameters() {
    Source::Parameters p;
    p.linearWeights = {1.5F, -0.7F, 0.4F, 0.3F, -0.2F, 0.15F, 0.1F, -0.05F, 0.02F};
    p.linearBias = 0.05F;
    // Eleven bins are 20 / 2 + 1. The tables are stored bin after bin, so bin b, sample n sits at
    // 20 * b + n and each table has 220 values.
    for (int b = 0; b < 11; ++b)
        for (int n = 0; n < 20; ++n) {
            // The window is periodic, as it divides by 20 and not by 19: it is 0 at n = 0 and 1 at
            // n = 10.
            const double window = 0.5 - 0.5 * std::cos(2 * kPi * n / 20), angle = 2 * kPi * b * n / 20;
            p.realBasis.push_back(static_cast<float>(window * std::cos(angle)));
            p.imagBasis.push_back(static_cast<float>(-window * std::sin(angle)));
        }
    return p;
}

// The fixed seed makes a failure repeatable.
std::vector<float> randomSignal(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    std::vector<float> samples(count);
    for (float &sample : samples)
        sample = value(generator);
    return samples;
}

// Also pins the text of what(), which is built from the kind and the quoted payload.
template <typename Call> void expectInvalidInput(Call call, const std::string &message, const std::string &label) {
    try {
        call();
        ADD_FAILURE() << label << ": no error";
    } catch (const KokoroAneV3Error &error) {
        EXPECT_EQ(error.kind(), KokoroAneV3ErrorCode::invalidInput) << label;
        EXPECT_EQ(error.payload(), message) << label;
        EXPECT_EQ(std::string(error.what()), "invalidInput(\"" + message + "\")") << label;
    }
}

TEST(KokoroAneV3NativeSource, MatchesTheDoublePrecisionReference) {
    const Source source(parameters());
    // Voiced and unvoiced values, an exact threshold, a jump and a negative value.
    const std::vector<float> f0{0.0F,   120.0F, 180.5F, 181.0F, 10.0F,  260.0F,
                                300.0F, -5.0F,  95.0F,  440.0F, 441.0F, 0.0F};
    const std::vector<float> signal = randomSignal(1203, 7);
    const auto p = parameters();
    // The script gets the very parameters the source was built with, so any difference lies in the
    // arithmetic. Pitch and signal are unrelated inputs: the first drives the waveform, the second
    // the spectrum.
    const auto answer = testing::askPythonReference(
        SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/V3/native_source_reference.py", {{"weights", p.linearWeights},
                                                                                          {"bias", p.linearBias},
                                                                                          {"real", p.realBasis},
                                                                                          {"imag", p.imagBasis},
                                                                                          {"f0", f0},
                                                                                          {"waveform", signal}});

    const auto wave = source.waveform(f0);
    const auto expectedWave = answer.at("waveform").get<std::vector<double>>();
    ASSERT_EQ(wave.size(), expectedWave.size());
    for (std::size_t m = 0; m < wave.size(); ++m)
        ASSERT_NEAR(wave[m], expectedWave[m], 1e-5) << "sample " << m;

    const auto features = source.spectrum(signal);
    // One frame per 5 samples and one more: 1203 / 5 + 1 = 241.
    const std::size_t frames = signal.size() / 5 + 1;
    ASSERT_EQ(features.size(), 22 * frames);
    const auto magnitudes = answer.at("magnitude").get<std::vector<std::vector<double>>>();
    const auto phases = answer.at("phase").get<std::vector<std::vector<double>>>();
    for (std::size_t b = 0; b < 11; ++b)
        for (std::size_t n = 0; n < frames; ++n) {
            // The result is one flat array of 22 rows, eleven of magnitude and then eleven of
            // phase, each with one value per frame.
            const double magnitude = features[b * frames + n], phase = features[(11 + b) * frames + n];
            const double wantMagnitude = magnitudes[b][n];
            // The tolerance is absolute up to a magnitude of 1 and relative above it.
            ASSERT_NEAR(magnitude, wantMagnitude, 1e-5 * std::max(wantMagnitude, 1.0)) << "bin " << b << " frame " << n;
            // The phase compared through the bin's complex value: it is ill-defined where the bin is tiny.
            const auto got = std::polar(magnitude, phase), want = std::polar(wantMagnitude, phases[b][n]);
            ASSERT_LE(std::abs(got - want), 1e-5 * std::max(wantMagnitude, 1.0)) << "bin " << b << " frame " << n;
        }
}

TEST(KokoroAneV3NativeSource, UnvoicedStretchesHoldTheNoiseConstantAndTheThresholdIsStrict) {
    const auto p = parameters();
    const Source source(p);
    // In an unvoiced stretch all nine harmonics have the same value, so the weighted sum shrinks
    // to that value times the sum of the weights. Here the weights add up to 1.52, which gives
    // tanh(0.05 + 0.000507), about 0.0505.
    double weights = 0;
    for (const float w : p.linearWeights)
        weights += w;
    const double unvoiced = std::tanh(p.linearBias + 0.00033333335 * weights);
    // Each pitch value yields 300 samples. The value 10 itself is among the unvoiced ones, which
    // pins the threshold as strict from below.
    const auto silent = source.waveform(std::vector<float>{0.0F, 10.0F, -40.0F, 3.0F});
    ASSERT_EQ(silent.size(), 1200U);
    for (const float sample : silent)
        ASSERT_NEAR(sample, unvoiced, 1e-6);

    // One value: every sample sits on the phase of that value, so the block is constant, and voiced.
    const float pitch = 10.000001F;
    // Rebuilds the expected sample harmonic by harmonic. For k = 1 the increment is about
    // 0.000417, 300 of them add up to 0.125, and the phase becomes about 0.785, so the sine term
    // adds about 0.0707.
    double inside = p.linearBias;
    for (int k = 1; k <= 9; ++k) {
        const float increment = (pitch * static_cast<float>(k)) / 24000.0F;
        float sum = 0;
        // Added up in single precision on purpose: a direct multiplication by 300 would round
        // differently from a running sum.
        for (int step = 0; step < 300; ++step)
            sum += increment;
        const float phase = static_cast<float>(static_cast<double>(sum / 300.0F)) * 6.283185F * 300.0F;
        inside += p.linearWeights[k - 1] * (0.00003 + 0.1 * std::sin(static_cast<double>(phase)));
    }
    const auto voiced = source.waveform(std::vector<float>{pitch});
    ASSERT_EQ(voiced.size(), 300U);
    for (const float sample : voiced)
        ASSERT_NEAR(sample, std::tanh(inside), 1e-6);
    // Without this distance the voiced check could also pass for a source that treated the value
    // as unvoiced.
    EXPECT_GT(std::abs(std::tanh(inside) - unvoiced), 1e-3);
}

TEST(KokoroAneV3NativeSource, WaveformTakesOneToFourThousandFinitePitchValues) {
    const Source source(parameters());
    const auto longest = source.waveform(std::vector<float>(4000, 220.0F));
    ASSERT_EQ(longest.size(), 1200000U);
    // Written as a positive range test so that NaN fails it too.
    for (const float sample : longest)
        ASSERT_TRUE(sample >= -1.0F && sample <= 1.0F);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The non-finite values stand last, first and alone, so a check of only one end of the list
    // would be caught.
    const std::pair<std::string, std::vector<float>> refused[] = {
        {"empty", {}},
        {"4001 values", std::vector<float>(4001, 220.0F)},
        {"NaN", {100.0F, nan}},
        {"infinity", {inf, 100.0F}},
        {"minus infinity", {-inf}},
    };
    for (const auto &[label, f0] : refused)
        expectInvalidInput([&] { source.waveform(f0); }, "Expected 1...4000 finite F0 frames", label);
}

TEST(KokoroAneV3NativeSource, SpectrumFramesMagnitudeFloorAndRealBinPhases) {
    const Source source(parameters());
    // Integer division decides the count: 4 samples still give one frame, the fifth opens the
    // second, and 600 give 121.
    for (const auto &[samples, frames] : {std::pair<std::size_t, std::size_t>{1, 1}, {4, 1}, {5, 2}, {600, 121}})
        EXPECT_EQ(source.spectrum(randomSignal(samples, 3)).size(), 22 * frames) << samples;

    // Two all-zero frames: every magnitude is the square root of the floor, every phase 0.
    const auto zeros = source.spectrum(std::vector<float>(5, 0.0F));
    // With two frames, the first 22 values are the magnitudes of eleven bins and the next 22 their
    // phases.
    for (std::size_t i = 0; i < 22; ++i)
        EXPECT_FLOAT_EQ(zeros[i], 1e-7F) << i;
    for (std::size_t i = 22; i < 44; ++i)
        EXPECT_EQ(zeros[i], 0.0F) << i;

    const std::vector<float> signal = randomSignal(997, 11);
    const auto features = source.spectrum(signal);
    const std::size_t frames = signal.size() / 5 + 1;
    const float pi = static_cast<float>(kPi);
    int negative = 0;
    // The first and last bins of a 20-point transform are real for a real signal, so their phase
    // can only be 0 or pi. The test basis has tiny sine residues at bin 10, because pi is rounded,
    // yet the comparison is exact and rejects minus pi as well.
    for (const std::size_t bin : {0U, 10U})
        for (std::size_t n = 0; n < frames; ++n) {
            const float phase = features[(11 + bin) * frames + n];
            ASSERT_TRUE(phase == 0.0F || phase == pi) << "bin " << bin << " phase " << phase;
            negative += phase == pi;
        }
    // Makes sure the pi case really occurred; otherwise the loop could pass on zeros alone.
    EXPECT_GT(negative, 0);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    expectInvalidInput([&] { source.spectrum(std::vector<float>{}); }, "Expected finite nonempty waveform", "empty");
    expectInvalidInput(
        [&] {
            source.spectrum(std::vector<float>{0.1F, nan});
        },
        "Expected finite nonempty waveform", "NaN");
}

TEST(KokoroAneV3NativeSource, ParametersAreCheckedAndReadFromTheSideFile) {
    // Each case starts from valid parameters and breaks one thing, so the error can have no other
    // cause.
    const auto invalid = [](auto change, const std::string &label) {
        auto p = parameters();
        change(p);
        expectInvalidInput([&] { Source source(p); }, "Invalid native source parameters", label);
    };
    invalid([](Source::Parameters &p) { p.linearWeights.pop_back(); }, "8 weights");
    invalid([](Source::Parameters &p) { p.realBasis.push_back(0); }, "221 real values");
    invalid([](Source::Parameters &p) { p.imagBasis.pop_back(); }, "219 imaginary values");
    invalid([](Source::Parameters &p) { p.linearBias = std::numeric_limits<float>::infinity(); }, "infinite bias");
    invalid([](Source::Parameters &p) { p.realBasis[17] = std::numeric_limits<float>::quiet_NaN(); }, "NaN basis");

    const testing::TemporaryDirectory folder;
    const auto file = folder / "native-source.json";
    const auto p = parameters();
    // The additional key shows that unknown entries do not disturb reading.
    const nlohmann::json good{{"linear_weights", p.linearWeights},
                              {"linear_bias", p.linearBias},
                              {"real_basis", p.realBasis},
                              {"imag_basis", p.imagBasis},
                              {"comment", "ignored"}};
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is read. Each later write replaces the whole content.
    std::ofstream(file) << good.dump();
    const Source loaded(file);
    EXPECT_EQ(loaded.parameters().linearWeights, p.linearWeights);
    EXPECT_EQ(loaded.parameters().realBasis, p.realBasis);
    EXPECT_EQ(loaded.parameters().linearBias, p.linearBias);

    auto eight = good;
    // Eight numbers still decode well, so this has to fail on the parameter rule, unlike the cases
    // further down.
    eight["linear_weights"].erase(0);
    std::ofstream(file) << eight.dump();
    expectInvalidInput([&] { Source source(file); }, "Invalid native source parameters", "8 weights in the file");

    // Decoding failures are the reader's own, not a rule of the source.
    auto missing = good;
    missing.erase("imag_basis");
    auto text = good;
    text["linear_bias"] = "0.5";
    auto huge = good;
    // A valid JSON number, but above the largest float of about 3.4e38. It must be refused while
    // decoding; if it became infinity, the rule check would report it instead.
    huge["real_basis"][3] = 1e39;
    for (const auto &[label, json] : {std::pair{"missing key", missing}, {"string bias", text}, {"1e39", huge}}) {
        std::ofstream(file) << json.dump();
        // A case passes only by ending in the last, empty handler; acceptance and a rule error
        // both record a failure.
        try {
            Source source(file);
            ADD_FAILURE() << label << ": accepted";
        } catch (const KokoroAneV3Error &) {
            ADD_FAILURE() << label << ": a rule error instead of a decoding error";
        } catch (const std::exception &) {
        }
    }
    EXPECT_ANY_THROW(Source(folder / "absent.json"));
}

} // namespace
} // namespace sonvale
