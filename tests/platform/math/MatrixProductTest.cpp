#include "platform/math/MatrixProduct.hpp"

#include <gtest/gtest.h>

#include <vector>

using sonvale::platform::math::MatrixView;
using sonvale::platform::math::multiplyByTransposed;

TEST(MatrixProduct, MultipliesByTheTransposeIntoAStridedResult) {
    // A is 2 × 3, B is 3 × 3 stored with a padded row stride of 4; C rows are 5 apart and the gaps stay.
    const std::vector<float> a{1, 2, 3, 4, 5, 6};
    const std::vector<float> b{1, 0, 0, -9, 0, 1, 0, -9, 1, 1, 1, -9};
    std::vector<float> c(10, 42.0f);
    multiplyByTransposed({a.data(), 2, 3, 3}, {b.data(), 3, 3, 4}, c.data(), 5);
    EXPECT_EQ(c, (std::vector<float>{1, 2, 6, 42, 42, 4, 5, 15, 42, 42}));
}

TEST(MatrixProduct, AnEmptyInnerDimensionGivesZeros) {
    std::vector<float> c(4, 42.0f);
    const float unused = 0.0f;
    multiplyByTransposed({&unused, 2, 0, 0}, {&unused, 2, 0, 0}, c.data(), 2);
    EXPECT_EQ(c, (std::vector<float>{0, 0, 0, 0}));
}

TEST(MatrixProduct, RefusesMismatchedInnerDimensions) {
    const float unused = 0.0f;
    float c = 0.0f;
    EXPECT_THROW(multiplyByTransposed({&unused, 1, 2, 2}, {&unused, 1, 3, 3}, &c, 1), std::invalid_argument);
}
