/*
 * Pins down the results and status codes of fastcluster_compute_centroid_linkage on tiny inputs
 * whose merges can be worked out by hand. Observations go in as one flat array, row after row, and
 * each merge comes out as four doubles: the two cluster numbers, the distance between their
 * centroids and the size of the merged cluster.
 */
#include "FastClusterWrapper/FastClusterWrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<double> linkageOf(const std::vector<double> &observations, std::size_t dimension) {
    const std::size_t count = observations.size() / dimension;
    // Joining count rows takes count - 1 merges. At least one row is required, since count is
    // unsigned and 0 - 1 would wrap. The -1 filling makes unwritten slots show up in comparisons.
    std::vector<double> linkage(4 * (count - 1), -1.0);
    EXPECT_EQ(
        fastcluster_compute_centroid_linkage(observations.data(), count, dimension, linkage.data(), linkage.size()),
        0u);
    return linkage;
}

TEST(CentroidLinkage, MergesClosestCentroidsAndReportsSizes) {
    // Points 0 and 1 merge at distance 1 into cluster 3, numbered after the three points, with its
    // centroid at 0.5. Point 2 lies at 3, so the second merge has height 3 - 0.5 = 2.5.
    EXPECT_EQ(linkageOf({0, 1, 3}, 1), (std::vector<double>{0, 1, 1.0, 2, 2, 3, 2.5, 3}));
}

TEST(CentroidLinkage, DistancesAreBetweenCentroidsAndMayDecrease) {
    // An equilateral triangle: after one side merges, the third corner is only √3/2 from its midpoint.
    const double h = std::sqrt(3.0) / 2;
    const auto linkage = linkageOf({0, 0, 1, 0, 0.5, h}, 2);
    EXPECT_NEAR(linkage[2], 1.0, 1e-15);
    EXPECT_NEAR(linkage[6], h, 1e-15);
    EXPECT_EQ(linkage[7], 3.0);
}

TEST(CentroidLinkage, EqualDistancesMergeTheEarlierPairFirst) {
    // Four points on a line one apart: the first pair found at distance 1 is (0, 1).
    const auto linkage = linkageOf({0, 1, 2, 3}, 1);
    EXPECT_EQ(linkage[0], 0.0);
    EXPECT_EQ(linkage[1], 1.0);
}

TEST(CentroidLinkage, CentroidThatOverflowsGivesAnInfiniteHeightNotAFailure) {
    // The merged centroid of the two huge rows overflows to infinity; infinities only add up, so no NaN arises.
    const auto linkage = linkageOf({1.7e308, 1.7e308, 0}, 1);
    EXPECT_EQ(linkage, (std::vector<double>{0, 1, 0, 2, 2, 3, std::numeric_limits<double>::infinity(), 3}));
}

TEST(CentroidLinkage, ReportsStatusCodesInCheckOrder) {
    double observations[6] = {0, 1, 2, 3, 4, 5};
    // The sevens are a marker that shows whether a call wrote to the output.
    double out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double withNan[3] = {0, nan, 2};
    const double inf = std::numeric_limits<double>::infinity();
    double withInfinities[3] = {inf, 0, inf};
    // Far more rows than the array holds, so the call has to refuse the size before reading any of
    // them.
    const std::size_t huge = std::size_t{1} << 31;
    struct Case {
        const char *name;
        const double *observations;
        std::size_t count, dimension;
        double *linkage;
        std::size_t capacity;
        std::uint32_t status;
    };
    // Some cases break two rules to fix the order: a null input wins over zero rows, and zero rows
    // succeed even with dimension 0. The last case fails because infinity minus infinity is NaN.
    const Case cases[] = {
        {"null observations with no rows", nullptr, 0, 1, out, 8, 1},
        {"null output", observations, 3, 1, nullptr, 8, 1},
        {"no rows", observations, 0, 0, out, 0, 0},
        {"zero dimension", observations, 3, 0, out, 8, 1},
        {"count at 2^31", observations, huge, 1, out, 8, 2},
        {"dimension at 2^31", observations, 1, huge, out, 8, 2},
        {"capacity one short", observations, 3, 1, out, 7, 3},
        {"single row", observations, 1, 6, out, 0, 0},
        {"NaN value", withNan, 3, 1, out, 8, 5},
        {"two infinite values meet", withInfinities, 3, 1, out, 8, 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.observations, c.count, c.dimension, c.linkage, c.capacity),
                  c.status)
            << c.name;
        // Holds for the two successful cases as well, since neither zero rows nor one row has a
        // merge to write.
        for (double value : out)
            EXPECT_EQ(value, 7.0) << c.name << ": nothing is written unless the merge succeeds";
    }
}

} // namespace
