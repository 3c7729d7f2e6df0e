#include "platform/ml/Float16.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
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

// The bulk narrowing agrees bit for bit with the scalar rounding (NaN payloads included) on random
// floats across the whole range, halfway cases, subnormals of both precisions, infinities and NaNs.
TEST(Float16Test, BulkNarrowingMatchesTheScalarConversion) {
    std::vector<float> floats;
    std::uint64_t seed = 0x1234567;
    for (int k = 0; k < 200000; ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(seed >> 32)));
    }
    for (std::uint32_t half = 0; half < 0x8000u; ++half) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(halfToFloat(static_cast<std::uint16_t>(half)));
        floats.push_back(std::bit_cast<float>(bits + 0x1000u)); // exactly halfway to the next half
        floats.push_back(std::bit_cast<float>(bits | 0x80000000u));
    }
    for (float special : {0.0f, -0.0f, 1e-45f, -1e-45f, 5.96e-8f, 2.98e-8f, 65504.0f, 65520.0f, 1e30f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0x7F800001u),
                          std::bit_cast<float>(0xFFC12345u)})
        floats.push_back(special);
    floats.push_back(1.0f); // a ragged tail after the vector blocks
    std::vector<std::uint16_t> narrowed(floats.size());
    floatToHalf(floats.data(), narrowed.data(), floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ(narrowed[i], floatToHalf(floats[i])) << std::bit_cast<std::uint32_t>(floats[i]);
}

} // namespace
} // namespace sonvale::platform::ml
