#include "Sonvale/Diarizer/VDSPOperations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace VDSPOperations = sonvale::VDSPOperations;

namespace {

constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

TEST(VDSPOperations, L2NormalizeScalesToUnitLength) {
    struct Case {
        std::vector<float> in, want;
    };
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
    std::vector<float> withNan = VDSPOperations::l2Normalize({1, nanF});
    EXPECT_TRUE(std::isnan(withNan[0]) && std::isnan(withNan[1]));
}

TEST(VDSPOperations, LogSumExpIsStableForLargeInputs) {
    struct Case {
        std::vector<float> in;
        float want;
    };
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
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
}

} // namespace
