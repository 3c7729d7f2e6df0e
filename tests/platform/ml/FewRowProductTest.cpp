/*
 * Checks the matrix product C = A · B, or C += A · B when accumulating, for a left factor with few
 * rows. One function-pointer type lets the same cases run through both implementations, with B
 * stored either as k rows of n or transposed as n rows of k. Each result is compared with a plain
 * triple loop, and a second test pins which left factors are refused.
 */
#include "platform/ml/ops/FewRowProduct.hpp"
#include "ops2/TestValues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale::platform::ml::kernels {
namespace {

using testing::randomValues;

using Product = void (*)(std::int64_t, std::int64_t, std::int64_t, const math::Factor &, const math::Factor &, float *,
                         std::int64_t, bool);

// Both loops against a double-precision sum, over row counts, tile edges and vector tails: A and C are
// read and written with padded rows, and C's padding must stay as it was.
TEST(FewRowProduct, MatchesTheDefinitionForBothWeightLayouts) {
    struct Case {
        std::int64_t m, n, k;
    };
    // The case with k = 0 has an empty sum: C must become zero, or stay as it was when
    // accumulating.
    const Case cases[] = {{1, 1, 1},    {1, 256, 256}, {2, 5, 7},  {3, 17, 8},    {5, 33, 33},
                          {16, 64, 40}, {7, 4, 0},     {16, 1, 9}, {4, 100, 300}, {9, 48, 1}};
    for (const Product product : {Product{multiplyFewRows}, Product{multiplyFewRowsPortably}}) {
        for (const auto [m, n, k] : cases) {
            for (const bool transposed : {true, false}) {
                for (const bool accumulate : {false, true}) {
                    // Each stride exceeds its row length, so a loop that confuses the two reads
                    // wrong elements. For n = 5 and k = 7, B's rows lie 8 apart when transposed
                    // and 7 otherwise.
                    const std::int64_t aStride = k + 3, bStride = transposed ? k + 1 : n + 2, cStride = n + 5;
                    const auto a = randomValues(static_cast<std::size_t>(m * aStride), 1);
                    // The extra element keeps B's storage nonempty when k is 0.
                    const auto b = randomValues(static_cast<std::size_t>((transposed ? n : k) * bStride + 1), 2);
                    const auto start = randomValues(static_cast<std::size_t>(m * cStride), 3);
                    auto c = start;
                    product(m, n, k, {a.data(), aStride}, {b.data(), bStride, transposed}, c.data(), cStride,
                            accumulate);
                    const std::string label = std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k) +
                                              (transposed ? " weight rows" : " k x n") +
                                              (accumulate ? " accumulated" : "") +
                                              (product == multiplyFewRows ? "" : " portable");
                    for (std::int64_t i = 0; i < m; ++i)
                        for (std::int64_t j = 0; j < cStride; ++j) {
                            const std::size_t at = static_cast<std::size_t>(i * cStride + j);
                            // Padding is compared exactly, since even rewriting it with a rounded
                            // value would be a stray write.
                            if (j >= n) {
                                ASSERT_EQ(c[at], start[at]) << label << " wrote past column " << n;
                                continue;
                            }
                            double want = accumulate ? start[at] : 0.0;
                            for (std::int64_t t = 0; t < k; ++t)
                                want += double(a[i * aStride + t]) * b[transposed ? j * bStride + t : t * bStride + j];
                            ASSERT_NEAR(c[at], want, 1e-4 * std::max(1.0, std::abs(want)))
                                << label << " [" << i << ", " << j << "]";
                        }
                }
            }
        }
    }
}

TEST(FewRowProduct, RefusesTransposedOrTallLeftFactors) {
    std::vector<float> a(17 * 4, 1.0f), b(4 * 4, 1.0f), c(17 * 4);
    // The row limit itself is still accepted; one row more is not.
    EXPECT_TRUE(suitsFewRowProduct(kFewRowsLimit, {a.data(), 4}));
    EXPECT_FALSE(suitsFewRowProduct(kFewRowsLimit + 1, {a.data(), 4}));
    EXPECT_FALSE(suitsFewRowProduct(2, {a.data(), 2, true}));
    // The product checks its own preconditions and throws, so a caller that skips
    // suitsFewRowProduct gets an error and not a wrong result.
    EXPECT_THROW(multiplyFewRows(17, 4, 4, {a.data(), 4}, {b.data(), 4}, c.data(), 4), std::invalid_argument);
    EXPECT_THROW(multiplyFewRows(2, 4, 4, {a.data(), 2, true}, {b.data(), 4}, c.data(), 4), std::invalid_argument);
}

} // namespace
} // namespace sonvale::platform::ml::kernels
