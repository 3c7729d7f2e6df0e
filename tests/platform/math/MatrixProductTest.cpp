/*
 * Checks matrix products on small cases worked out by hand and on larger ones compared with a
 * plain triple loop. Matrices are row-major with a stride that may exceed the row length, and the
 * floats in between must be neither used nor changed. The edge cases cover an empty inner
 * dimension, mismatched sizes and a result buffer that starts out as NaN.
 */
#include "platform/math/MatrixProduct.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using sonvale::platform::math::MatrixView;
using sonvale::platform::math::multiplyByTransposed;

TEST(MatrixProduct, MultipliesByTheTransposeIntoAStridedResult) {
    // A is 2 × 3, B is 3 × 3 stored with a padded row stride of 4; C rows are 5 apart and the gaps stay.
    const std::vector<float> a{1, 2, 3, 4, 5, 6};
    const std::vector<float> b{1, 0, 0, -9, 0, 1, 0, -9, 1, 1, 1, -9};
    std::vector<float> c(10, 42.0f);
    // Row 0 of A, (1, 2, 3), against the rows (1, 0, 0), (0, 1, 0) and (1, 1, 1) of B gives 1, 2
    // and 6. A -9 in the result's sums would mean the padding was read.
    multiplyByTransposed({a.data(), 2, 3, 3}, {b.data(), 3, 3, 4}, c.data(), 5);
    EXPECT_EQ(c, (std::vector<float>{1, 2, 6, 42, 42, 4, 5, 15, 42, 42}));
}

TEST(MatrixProduct, AnEmptyInnerDimensionGivesZeros) {
    std::vector<float> c(4, 42.0f);
    const float unused = 0.0f;
    // A sum over no terms is zero, so the old 42s must be overwritten, although there is no input
    // element to read.
    multiplyByTransposed({&unused, 2, 0, 0}, {&unused, 2, 0, 0}, c.data(), 2);
    EXPECT_EQ(c, (std::vector<float>{0, 0, 0, 0}));
}

TEST(MatrixProduct, RefusesMismatchedInnerDimensions) {
    const float unused = 0.0f;
    float c = 0.0f;
    EXPECT_THROW(multiplyByTransposed({&unused, 1, 2, 2}, {&unused, 1, 3, 3}, &c, 1), std::invalid_argument);
}

namespace {

// One product: the result is m × n, k is the inner dimension, and alpha scales the product while
// beta scales what the result held before.
struct ProductCase {
    std::int64_t m, n, k;
    bool transposeA, transposeB;
    float alpha, beta;
};

// Row-major values with `pad` unused floats after each row, filled with a small deterministic pattern.
std::vector<float> patterned(std::int64_t rows, std::int64_t columns, std::int64_t pad, int seed) {
    std::vector<float> values(static_cast<std::size_t>(rows * (columns + pad)));
    // Values are eighths from -1 to 1, which floats hold exactly; index 0 with seed 1 gives (13 -
    // 8) / 8 = 0.625. The gaps are filled too, so reading them by mistake can disturb a result.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>((static_cast<int>(i) * 7 + seed * 13) % 17 - 8) / 8.0f;
    return values;
}

} // namespace

TEST(MatrixProduct, SplitProductsMatchANaiveProductForEveryLayout) {
    using sonvale::platform::math::multiply;
    // Sizes large enough to be split into column panels (n ≥ m) or row panels (m > n), with odd edges.
    const ProductCase cases[] = {{70, 333, 210, false, false, 1, 0}, {70, 333, 210, true, true, 0.5f, 0},
                                 {301, 45, 190, false, true, 1, 1},  {301, 45, 190, true, false, 2, -0.5f},
                                 {1, 2500, 640, false, true, 1, 1},  {3, 5, 0, false, false, 1, 0.5f},
                                 {1, 300, 70, true, false, 0.5f, 0}, {1, 300, 70, false, false, 1, 0},
                                 {1, 40, 33, true, true, 2, 1}};
    for (const ProductCase &c : cases) {
        const std::int64_t pad = 3;
        // A transposed operand is stored with its sides swapped. For m = 70 and k = 210, A is
        // stored as 210 × 70, and the stride follows the stored columns.
        const std::int64_t aRows = c.transposeA ? c.k : c.m, aColumns = c.transposeA ? c.m : c.k;
        const std::int64_t bRows = c.transposeB ? c.n : c.k, bColumns = c.transposeB ? c.k : c.n;
        const auto a = patterned(aRows, aColumns, pad, 1), b = patterned(bRows, bColumns, pad, 2);
        auto c0 = patterned(c.m, c.n, pad, 3);
        // The product overwrites its copy, while c0 keeps the starting values needed for the beta
        // term and for checking the gaps.
        auto result = c0;
        multiply(c.m, c.n, c.k, {a.data(), aColumns + pad, c.transposeA}, {b.data(), bColumns + pad, c.transposeB},
                 result.data(), c.n + pad, c.alpha, c.beta);
        for (std::int64_t i = 0; i < c.m; ++i)
            for (std::int64_t j = 0; j < c.n + pad; ++j) {
                const auto at = static_cast<std::size_t>(i * (c.n + pad) + j);
                if (j >= c.n) {
                    ASSERT_EQ(result[at], c0[at]) << "the gap after a row is left alone";
                    continue;
                }
                double sum = 0;
                for (std::int64_t p = 0; p < c.k; ++p) {
                    const float x = c.transposeA ? a[static_cast<std::size_t>(p * (aColumns + pad) + i)]
                                                 : a[static_cast<std::size_t>(i * (aColumns + pad) + p)];
                    const float y = c.transposeB ? b[static_cast<std::size_t>(j * (bColumns + pad) + p)]
                                                 : b[static_cast<std::size_t>(p * (bColumns + pad) + j)];
                    sum += double(x) * y;
                }
                // With k = 0 the sum is empty and just the beta term is left, so the 3 × 5 case
                // must halve the old values.
                const double expected = c.alpha * sum + c.beta * c0[at];
                ASSERT_NEAR(result[at], expected, 1e-3) << c.m << "×" << c.n << "×" << c.k << " at " << i << "," << j;
            }
    }
}

TEST(MatrixProduct, ABetaOfZeroIgnoresWhatTheResultHeld) {
    using sonvale::platform::math::multiply;
    const std::vector<float> a{1, 2, 3, 4, 5, 6}, b{1, 0, 0, 1, 1, 1};
    for (const std::int64_t rows : {1, 2}) {
        // NaN times zero is still NaN, so a product that multiplied the old values by beta,
        // instead of skipping them, would fail.
        std::vector<float> c(static_cast<std::size_t>(rows * 2), std::nanf(""));
        multiply(rows, 2, 3, {a.data(), 3}, {b.data(), 3, true}, c.data(), 2);
        const std::vector<float> expected{1, 6, 4, 15};
        // The expected rows are (1, 6) and (4, 15). The one-row run compares with the first alone,
        // so a single-row product is tested as well.
        EXPECT_EQ(c, std::vector<float>(expected.begin(), expected.begin() + rows * 2)) << rows << " rows";
    }
}
