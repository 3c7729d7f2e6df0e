#include "Sonvale/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace sonvale {
namespace {
namespace styletts2_noise_source_test {

// The published SplitMix64 outputs for seed 1234567.
constexpr std::uint64_t kSeed = 1234567;
constexpr std::uint64_t kPublished[] = {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                        4593380528125082431ULL};

double unitOf(std::uint64_t output) {
    return std::ldexp(static_cast<double>(output >> 11), -53);
}

TEST(StyleTTS2NoiseSource, DrawsBoxMullerFromThePublishedSequence) {
    StyleTTS2NoiseSource noise(kSeed);
    for (std::size_t i = 0; i < 4; i += 2) {
        const double u1 = unitOf(kPublished[i]), u2 = unitOf(kPublished[i + 1]);
        const double expected = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
        EXPECT_NEAR(noise.nextGaussian(), expected, 1e-6 * std::max(1.0, std::fabs(expected))) << i;
    }
}

TEST(StyleTTS2NoiseSource, SeedsAndStreamsBehave) {
    const auto draws = [](std::uint64_t seed, std::size_t count) {
        StyleTTS2NoiseSource noise(seed);
        return noise.nextGaussianArray(count);
    };
    EXPECT_EQ(draws(0, 16), draws(0xDEADBEEFCAFEBABEULL, 16));
    EXPECT_EQ(draws(42, 16), draws(42, 16));
    EXPECT_NE(draws(1, 16), draws(2, 16));

    // An array equals single draws, advancing the state two steps per value; count 0 leaves it alone.
    StyleTTS2NoiseSource single(7), batched(7);
    std::vector<float> one;
    for (int i = 0; i < 5; ++i)
        one.push_back(single.nextGaussian());
    const std::uint64_t before = batched.state();
    EXPECT_TRUE(batched.nextGaussianArray(0).empty());
    EXPECT_EQ(batched.state(), before);
    EXPECT_EQ(batched.nextGaussianArray(5), one);
    EXPECT_EQ(batched.state(), before + 10 * 0x9E3779B97F4A7C15ULL);
    // A copy continues the same stream.
    StyleTTS2NoiseSource copy = batched;
    EXPECT_EQ(copy.nextGaussian(), batched.nextGaussian());
}

TEST(StyleTTS2NoiseSource, AZeroUniformStaysFinite) {
    // Seeded one increment below zero, the first step lands on state 0, whose mix is 0: u1 is exactly 0
    // and must be raised to the smallest normal double instead of taking ln(0).
    StyleTTS2NoiseSource noise(0ULL - 0x9E3779B97F4A7C15ULL);
    const float value = noise.nextGaussian();
    const double u2 = unitOf(SplitMix64(0).next());
    const double expected = std::sqrt(-2.0 * std::log(2.2250738585072014e-308)) * std::cos(2.0 * M_PI * u2);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(value, expected, 1e-4);
}

TEST(StyleTTS2DiffusionSchedule, KarrasLevelsFallFromMaxToMinThenZero) {
    const auto sigmas =
        StyleTTS2DiffusionSchedule::karrasSigmas(StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin,
                                                 StyleTTS2Constants::sigmaMax, StyleTTS2Constants::rhoSchedule);
    ASSERT_EQ(sigmas.size(), 6u);
    EXPECT_NEAR(sigmas[0], 3.0, 1e-12);
    EXPECT_NEAR(sigmas[4], 0.0001, 1e-15);
    EXPECT_EQ(sigmas[5], 0.0);
    // Interior levels: (a + i/4 (b − a))^9 with a = 3^(1/9), b = 0.0001^(1/9).
    const double a = std::pow(3.0, 1.0 / 9.0), b = std::pow(0.0001, 1.0 / 9.0);
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(sigmas[static_cast<std::size_t>(i)], std::pow(a + i / 4.0 * (b - a), 9.0), 1e-12) << i;
    EXPECT_GT(sigmas[1], sigmas[2]);
    EXPECT_EQ(StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.5, 2.0, 7.0).size(), 3u);
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3.0, 9.0), std::invalid_argument);
}

} // namespace styletts2_noise_source_test
} // namespace
} // namespace sonvale
