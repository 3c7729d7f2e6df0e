/*
 * Pins the exact output of the generator and of the unit, Gaussian and phase draws built on it.
 * Several tests start two generators from one seed: the first supplies raw or uniform draws, from
 * which the expected result of the second is recomputed. This works only while both consume the
 * same number of steps, which a test of its own checks through the public state.
 */
#include "Sonvale/TTS/Shared/SplitMix64.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sonvale {
namespace {

// Each call starts a fresh generator, so the values are the first ones after the seed.
std::vector<std::uint64_t> outputs(std::uint64_t seed, std::size_t count) {
    SplitMix64 generator(seed);
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(generator.next());
    return values;
}

TEST(SplitMix64Test, ReproducesThePublishedReferenceSequences) {
    EXPECT_EQ(outputs(0, 3),
              (std::vector<std::uint64_t>{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL}));
    EXPECT_EQ(outputs(1234567, 5),
              (std::vector<std::uint64_t>{6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                          4593380528125082431ULL, 16408922859458223821ULL}));
}

TEST(SplitMix64Test, EveryDrawAdvancesTheStateByItsStepCount) {
    const std::uint64_t seed = 0xFFFFFFFFFFFFFFF0ULL; // wraps on the first step
    SplitMix64 generator(seed);
    generator.next();
    generator.nextDouble();
    generator.nextUnitFloat();
    generator.nextPhase();
    // The first four draws take one step each and the Gaussian takes two, giving 4 and then 6
    // increments. Unsigned arithmetic wraps in the expected value just as it does in the state.
    EXPECT_EQ(generator.state, seed + 4 * SplitMix64::increment);
    generator.nextGaussian();
    EXPECT_EQ(generator.state, seed + 6 * SplitMix64::increment);
}

TEST(SplitMix64Test, UnitDrawsAreTheTop53BitsOfTheStep) {
    SplitMix64 reference(7);
    SplitMix64 generator(7);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t raw = reference.next();
        const double unit = generator.nextDouble();
        // The shift leaves 53 bits, which a double holds exactly, and scaling by a power of two
        // adds no rounding, so exact equality is right. The largest result is 1 - 2^-53, still
        // below 1.
        EXPECT_EQ(unit, std::ldexp(static_cast<double>(raw >> 11), -53));
        EXPECT_GE(unit, 0.0);
        EXPECT_LT(unit, 1.0);
    }
}

TEST(SplitMix64Test, GaussianUsesTheCosineBranchOfItsTwoDraws) {
    SplitMix64 uniforms(42);
    const double u1 = uniforms.nextDouble();
    const double u2 = uniforms.nextDouble();
    // The first draw sets the radius and the second the angle; swapping them would give another
    // value.
    const double expected = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    SplitMix64 generator(42);
    EXPECT_NEAR(generator.nextGaussian(), expected, 1e-6);
    EXPECT_NEAR(expected, 0.41471976, 1e-6); // an independent evaluation of the same draw
}

TEST(SplitMix64Test, GaussianValuesLookStandardNormal) {
    SplitMix64 generator(2024);
    double sum = 0;
    double squares = 0;
    constexpr int count = 20000;
    for (int i = 0; i < count; ++i) {
        const double value = generator.nextGaussian();
        ASSERT_TRUE(std::isfinite(value));
        sum += value;
        squares += value * value;
    }
    // With 20000 values the standard error of the mean is about 0.007 and that of the mean square
    // about 0.01, so 0.05 leaves ample room. The fixed seed makes the outcome repeatable.
    EXPECT_NEAR(sum / count, 0.0, 0.05);
    EXPECT_NEAR(squares / count, 1.0, 0.05);
}

TEST(SplitMix64Test, PhaseUsesPiRoundedTowardZero) {
    // One step below the float nearest to pi, which is slightly larger than pi itself.
    constexpr float pi = std::bit_cast<float>(0x40490FDAU);
    SplitMix64 uniforms(99);
    SplitMix64 generator(99);
    for (int i = 0; i < 50; ++i) {
        const float u = uniforms.nextUnitFloat();
        const float phase = generator.nextPhase();
        // Without volatile the compiler could fuse the multiplication with the addition of -pi and
        // round once, which may change the last bit.
        volatile float doubled = u + u; // two separate roundings, as in the draw
        volatile float scaled = doubled * pi;
        EXPECT_EQ(phase, scaled + (-pi));
        EXPECT_GE(phase, -pi);
        EXPECT_LE(phase, pi);
    }
    // The two ends of the range come out as exactly -pi_f and +pi_f.
    EXPECT_EQ((0.0F + 0.0F) * pi + (-pi), -pi);
    EXPECT_EQ((1.0F + 1.0F) * pi + (-pi), pi);
}

TEST(SplitMix64Test, EqualSeedsGiveEqualSequences) {
    EXPECT_EQ(outputs(0x5EED, 64), outputs(0x5EED, 64));
    EXPECT_NE(outputs(0x5EED, 4), outputs(0x5EEE, 4));
}

} // namespace
} // namespace sonvale
