#include "platform/ml/Float16.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace sonvale::platform::ml {
namespace {

// The bulk widening (vector instructions when the CPU has them) agrees bit for bit with the scalar
// one on every finite and infinite half, and keeps every NaN a NaN.
TEST(Float16Test, BulkWideningMatchesTheScalarConversionOnEveryHalf) {
    std::vector<std::uint16_t> halves(65536 + 3); // a ragged tail after the vector blocks
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = static_cast<std::uint16_t>(i);
    std::vector<float> widened(halves.size());
    halfToFloat(halves.data(), widened.data(), halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i) {
        const float expected = halfToFloat(halves[i]);
        if (std::isnan(expected))
            ASSERT_TRUE(std::isnan(widened[i])) << i;
        else
            ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(expected)) << i;
    }
}

} // namespace
} // namespace sonvale::platform::ml
