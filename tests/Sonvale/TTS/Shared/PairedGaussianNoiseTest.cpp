/*
 * Tests a seeded noise source that makes normal values in pairs, through known values,
 * repeatability and statistics over many draws.
 */
#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sonvale {
namespace {
namespace paired_gaussian_noise_test {

std::vector<float> draws(std::uint64_t seed, std::size_t count) {
    std::vector<float> values(count);
    // A new generator for each call makes the values depend on the seed alone.
    PairedGaussianNoise(seed).fill(values.data(), count);
    return values;
}

TEST(PairedGaussianNoiseTest, SeedZeroStartsAtTheIncrementAndKeepsTheSinePartner) {
    // Seed 0 uses the second and third steps of a generator seeded with 0 (0x6E789E6A..., 0x06C45D18...):
    // u1 = 0x6E789F / 2^24, u2 = 0x06C45E / 2^24, computed independently in single precision.
    const std::vector<float> values = draws(0, 2);
    // Here u1 is about 0.4315 and u2 about 0.0264, so the radius sqrt(-2 ln u1) is 1.2965 and the
    // angle 2*pi*u2 is 0.166. The cosine gives the first value, the sine the second.
    EXPECT_NEAR(values[0], 1.2786335F, 2e-6F);
    EXPECT_NEAR(values[1], 0.214341F, 2e-6F);
    EXPECT_EQ(draws(0, 64), draws(SplitMix64::increment, 64));
}

TEST(PairedGaussianNoiseTest, EachPairConsumesTwoStepsAndFillMatchesSingleDraws) {
    PairedGaussianNoise noise(42);
    std::vector<float> single;
    // An odd count ends in the middle of a pair, for single draws and for fill alike.
    for (int i = 0; i < 101; ++i)
        single.push_back(noise.next());
    EXPECT_EQ(single, draws(42, 101));
    EXPECT_NE(draws(42, 8), draws(43, 8));
}

TEST(PairedGaussianNoiseTest, ValuesAreFiniteAndStandardNormalInTheLarge) {
    const std::vector<float> values = draws(7, 200000);
    double sum = 0.0;
    double squares = 0.0;
    for (float value : values) {
        ASSERT_TRUE(std::isfinite(value));
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / values.size();
    // For 200000 draws the standard error of the mean is about 0.0022, well inside the tolerance.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(squares / values.size() - mean * mean, 1.0, 0.02);
}

} // namespace paired_gaussian_noise_test
} // namespace
} // namespace sonvale
