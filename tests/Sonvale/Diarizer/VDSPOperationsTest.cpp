/*
 * Checks the vector helpers for normalizing, log-sum-exp, sums of squares and cosine terms against
 * worked values. The inputs favour the limits of single precision: empty, zero, tiny, huge and
 * NaN.
 */
#include "Sonvale/Shared/VDSPOperations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace VDSPOperations = sonvale::VDSPOperations;

namespace {
namespace vdsp_operations_test {

constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

TEST(VDSPOperations, L2NormalizeScalesToUnitLength) {
    struct Case {
        std::vector<float> in, want;
    };
    // Squaring 1e20 gives 1e40, beyond the float range, so the last case fails if the length is
    // summed in plain float.
    const Case cases[] = {
        {{3, 4}, {0.6F, 0.8F}},
        {{0, 0}, {0, 0}},
        {{}, {}},
        {{-2}, {-1}},
        {{1e-30F, 0}, {1e-18F, 0}}, // below the length floor: scaled by 1e12, not blown up to unit length
        {{1e20F, 1e20F}, {0.70710677F, 0.70710677F}},
    };
    for (const auto &c : cases) {
        std::vector<float> out = VDSPOperations::l2Normalize(c.in);
        ASSERT_EQ(out.size(), c.want.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.want[i]) << i;
    }
    // A single NaN makes the length NaN, which spreads to every element.
    std::vector<float> withNan = VDSPOperations::l2Normalize({1, nanF});
    EXPECT_TRUE(std::isnan(withNan[0]) && std::isnan(withNan[1]));
}

TEST(VDSPOperations, LogSumExpIsStableForLargeInputs) {
    struct Case {
        std::vector<float> in;
        float want;
    };
    // exp(1000) overflows and exp(-1000) underflows to zero, so the largest input must be taken
    // out first: 1000 + log(1 + 1).
    const Case cases[] = {
        {{0, 0}, std::log(2.0F)},
        {{1000, 1000}, 1000 + std::log(2.0F)},
        {{-1000, -1000, -1000}, -1000 + std::log(3.0F)},
        {{5}, 5},
        {{1, 2, 3}, 3.4076059F},
        {{0, -std::numeric_limits<float>::infinity()}, 0},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(c.in), c.want) << c.in.size();
    // An empty sum is zero, and its logarithm is minus infinity.
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
}

// Speaker thresholds and logged similarities were tuned on single-precision sums: 1 + 2⁻²⁴ + 2⁻²⁴ stays 1
// when added in float from the left, but becomes 1 + 2⁻²³ when accumulated in double first.
TEST(VDSPOperations, SumsOfSquaresAccumulateInFloatInOrder) {
    const float small = std::ldexp(1.0F, -12);
    const std::vector<float> values{1, small, small};
    // Compared exactly, because EXPECT_FLOAT_EQ allows four units in the last place and would hide
    // the one-unit difference.
    EXPECT_EQ(VDSPOperations::sumOfSquares(values), 1.0F);
    EXPECT_EQ(VDSPOperations::sumOfSquares({}), 0.0F);

    const auto terms = VDSPOperations::cosineTerms(values, {2, 0, small});
    EXPECT_EQ(terms.dot, 2.0F);
    EXPECT_EQ(terms.firstSquares, 1.0F);
    EXPECT_EQ(terms.secondSquares, 4.0F);
    EXPECT_TRUE(std::isnan(VDSPOperations::cosineTerms({1, nanF}, {1, 1}).dot));
}

} // namespace vdsp_operations_test
} // namespace
