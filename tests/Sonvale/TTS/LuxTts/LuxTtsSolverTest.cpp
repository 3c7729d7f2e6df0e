/*
 * Checks the arithmetic around the decoder without running a model: the time grid, the assignment
 * of frames to tokens, the length estimate, the update step and the starting noise. Expected
 * values are small enough to work out by hand, and inputs that cannot give a usable result must
 * raise an error. The grid feeds the update step in one test, as it does in a real synthesis of
 * four steps.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

TEST(LuxTtsSolver, TimeGridIsShiftedTowardTheStart) {
    // The expected values follow s·t / (1 + (s − 1)·t) on an even grid with s = 0.5. For t = 0.25
    // that is 0.125 / 0.875 = 1/7. Four steps need five times, and both ends stay at 0 and 1.
    const auto times = LuxTtsSolver::timeSteps(4, 0.5);
    const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t j = 0; j < times.size(); ++j)
        EXPECT_NEAR(times[j], expected[j], 1e-15) << j;
    EXPECT_EQ(LuxTtsSolver::timeSteps(1, 0.5), (std::vector<double>{0.0, 1.0}));
}

TEST(LuxTtsSolver, MapsFramesEvenlyOntoTokensAndTheTailOntoThePad) {
    struct Case {
        std::int64_t tokens, frames;
        std::vector<std::int64_t> index;
    };
    // Each token gets frames / tokens frames, rounded down. With 10 frames for 3 tokens that is 3
    // each, and the tenth frame gets index 3, one past the last token, where the pad sits.
    const Case cases[] = {
        {3, 10, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}},
        {3, 3, {0, 1, 2}},
        {1, 4, {0, 0, 0, 0}},
        {4, 9, {0, 0, 1, 1, 2, 2, 3, 3, 4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LuxTtsSolver::tokensIndex(c.tokens, c.frames), c.index) << c.tokens << " " << c.frames;
    // With fewer frames than tokens the share would round down to zero. Note the argument order:
    // the error takes frames first, tokensIndex takes tokens first.
    EXPECT_EQ(testing::errorOf([] { LuxTtsSolver::tokensIndex(4, 3); }), LuxTtsError::degenerateDuration(3, 4).what());
}

TEST(LuxTtsSolver, EstimatesFeaturesFromThePromptsFramesPerToken) {
    struct Case {
        std::int64_t promptFrames, promptTokens, textTokens;
        double speed;
        std::int64_t features;
    };
    // The result is promptFrames + ceil(promptFrames / promptTokens · textTokens / speed). The
    // first case gives 40 + 4 · 30 = 160; doubling the speed halves only the generated part, 40 +
    // 60 = 100.
    const Case cases[] = {
        {40, 10, 30, 1.0, 160},
        {40, 10, 30, 2.0, 100},
        {40, 10, 31, 3.0, 82},  // 41.33… rounds up
        {41, 10, 69, 1.0, 324}, // 282.9 rounds up to 283
        {40, 10, 30, static_cast<double>(1.5F), 120},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LuxTtsSolver::featuresLength(c.promptFrames, c.promptTokens, c.textTokens, c.speed), c.features)
            << c.textTokens << " at " << c.speed;

    // Speeds so small that the estimate leaves the 64-bit range are refused, not converted.
    for (const double speed : {1e-45, 1e-30, 0x1.0p-1074}) {
        // At 1e-30 the estimate is about 1.2e32, far beyond 9.2e18; at the smallest double the
        // division gives infinity.
        const std::string error = testing::errorOf([&] { LuxTtsSolver::featuresLength(40, 10, 30, speed); });
        EXPECT_EQ(error.rfind("LuxTTS input exceeds the fixed CoreML shape bucket: features length estimate ", 0), 0u)
            << error;
    }
}

TEST(LuxTtsSolver, AnchoredEulerStepsWithAConstantVelocityEndAtStatePlusVelocity) {
    const std::vector<double> start{0.5, -1.25, 2.0};
    const std::vector<double> velocity{0.3, 0.3, -2.0};
    const auto times = LuxTtsSolver::timeSteps(4, 0.5);
    std::vector<double> x = start;
    for (std::size_t k = 0; k < 4; ++k) {
        // With a constant velocity the state after each step lies on the line start + t·v, so the
        // first value ends at 0.5 + 0.3 = 0.8.
        x = LuxTtsSolver::anchorEulerUpdate(x, velocity, times[k], times[k + 1], k == 3);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], start[i] + times[k + 1] * velocity[i], 1e-12) << "step " << k;
    }
    // One step by hand: x1 = x + (1 − t)v, x0 = x − t·v, then (1 − t')·x0 + t'·x1.
    const auto once =
        LuxTtsSolver::anchorEulerUpdate(std::vector<double>{1.0}, std::vector<double>{2.0}, 0.25, 0.5, false);
    EXPECT_NEAR(once[0], 0.5 * (1.0 - 0.5) + 0.5 * (1.0 + 1.5), 1e-15);
    // The last argument returns x1 directly, here 1 + 0.75 · 2 = 2.5, even though the next time is
    // 0.5 and not 1.
    EXPECT_NEAR(LuxTtsSolver::anchorEulerUpdate(std::vector<double>{1.0}, std::vector<double>{2.0}, 0.25, 0.5, true)[0],
                2.5, 1e-15);
}

TEST(LuxTtsSolver, NoiseIsStandardNormalAndSeedZeroMeansTheFixedSeed) {
    // The seed is fixed, so the outcome does not vary between runs. For 200000 values the standard
    // error of the mean is about 0.002, which leaves the limit of 0.01 ample room.
    const auto noise = LuxTtsSolver::gaussianNoise(200000, 42);
    double sum = 0, squares = 0;
    for (const float value : noise) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / static_cast<double>(noise.size());
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(squares / static_cast<double>(noise.size()) - mean * mean, 1.0, 0.02);

    EXPECT_EQ(LuxTtsSolver::gaussianNoise(1000, 0), LuxTtsSolver::gaussianNoise(1000, 0xdeadbeefcafebabeULL));
    EXPECT_NE(LuxTtsSolver::gaussianNoise(1000, 1), LuxTtsSolver::gaussianNoise(1000, 2));
    // A longer draw starts with the shorter one: values are made in order, two draws each.
    const auto longer = LuxTtsSolver::gaussianNoise(1001, 7);
    const auto shorter = LuxTtsSolver::gaussianNoise(1000, 7);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
}

} // namespace
} // namespace sonvale
