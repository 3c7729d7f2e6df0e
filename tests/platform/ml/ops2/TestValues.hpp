/*
 * Supplies the operator tests with repeatable random inputs and a tolerant comparison of float
 * vectors.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace sonvale::platform::ml::testing {

// Draws between −scale and scale. The same arguments give the same values again, though the
// standard leaves the distribution's algorithm to the library.
inline std::vector<float> randomValues(std::size_t count, unsigned seed, float scale = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-scale, scale);
    std::vector<float> values(count);
    for (float &value : values)
        value = distribution(generator);
    return values;
}

inline void expectClose(const std::vector<float> &actual, const std::vector<float> &expected, const std::string &label,
                        float tolerance = 1e-4f) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    // The tolerance is absolute up to a magnitude of 1 and relative above: expecting 100 allows
    // 0.01 by default.
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR(actual[k], expected[k], tolerance * std::max(1.0f, std::fabs(expected[k]))) << label << " [" << k << "]";
}

} // namespace sonvale::platform::ml::testing
