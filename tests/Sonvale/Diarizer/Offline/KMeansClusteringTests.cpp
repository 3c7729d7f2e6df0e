/*
 * Pins down the seeded random generator and the k-means clustering built on it, so that a given
 * seed keeps producing the same result. The generator tests go from raw outputs to bounded draws
 * to shuffles. The clustering tests rely on that chain, because the shuffle picks the starting
 * centroids. They cover the shortcuts for trivial input, the normalization to unit length, the
 * stopping rule and the rejected arguments.
 */
#include "Sonvale/Diarizer/Offline/KMeansClustering.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace sonvale {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int>;

// Shuffles 0...count-1 with a fresh generator, so the result is the permutation belonging to that
// seed and shows which embeddings clustering would start from.
std::vector<std::size_t> shuffled(std::size_t count, std::uint64_t seed) {
    std::vector<std::size_t> values(count);
    std::iota(values.begin(), values.end(), std::size_t{0});
    KMeansClustering::SeededRNG rng(seed);
    rng.shuffle(values);
    return values;
}

TEST(SeededRNG, StepsTheLinearCongruentialGenerator) {
    KMeansClustering::SeededRNG rng(0);
    // A linear congruential step multiplies the state and adds a constant, so from state 0 the
    // first output is the constant alone; the later outputs also depend on the multiplier and on
    // wrapping at 64 bits.
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1876011003808476466ULL);
    EXPECT_EQ(rng.next(), 11166244414315200793ULL);
}

TEST(SeededRNG, ShufflesFromTheFront) {
    EXPECT_EQ(shuffled(5, 1), (std::vector<std::size_t>{2, 3, 1, 0, 4}));
    // Seed 0 traced: its first two outputs, scaled to 5 and then 4 choices, give offset 0. The
    // third, scaled to 3, gives 1 and swaps positions 2 and 3.
    EXPECT_EQ(shuffled(5, 0), (std::vector<std::size_t>{0, 1, 3, 2, 4}));
    EXPECT_EQ(shuffled(1, 7), (std::vector<std::size_t>{0}));
}

TEST(SeededRNG, BoundedDrawTakesTheHighHalfAndRejectsBiasedDraws) {
    // The first output from state 0 is 1442695040888963407; times 3 its high half is 0 and its low half is
    // far above the rejection threshold (2^64 - 3) mod 3 = 1.
    EXPECT_EQ(KMeansClustering::SeededRNG(0).uniform(3), 0u);
    EXPECT_EQ(KMeansClustering::SeededRNG(0).uniform(1), 0u);
    // With a bound just above 2^63, draws whose low half falls below 2^63 - 1 are redrawn.
    const std::uint64_t bound = (std::uint64_t{1} << 63) + 1;
    KMeansClustering::SeededRNG rng(5);
    // Both generators start from the same seed and must consume the same number of outputs. One
    // rejection too many or too few would shift every later comparison.
    KMeansClustering::SeededRNG reference(5);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t value = rng.uniform(bound);
        ASSERT_LT(value, bound);
        unsigned __int128 product;
        // The threshold is 2^64 mod bound = 2^63 - 1 = bound - 2, so about half of the draws are
        // rejected and the redraw path is well used.
        do
            product = static_cast<unsigned __int128>(reference.next()) * bound;
        while (static_cast<std::uint64_t>(product) < bound - 2);
        EXPECT_EQ(value, static_cast<std::uint64_t>(product >> 64)) << i;
    }
}

TEST(KMeansClustering, TrivialInputs) {
    struct Case {
        const char *name;
        Rows embeddings;
        int k;
        Labels clusters;
        Rows centroids;
    };
    // With no clusters or no dimensions, each embedding still gets label 0 but there are no
    // centroids. With k at or above the count, each embedding is its own centroid and keeps its
    // raw values: {3, 4} is not scaled to {0.6, 0.8}.
    const Case cases[] = {
        {"no embeddings", {}, 2, {}, {}},
        {"empty embeddings", {{}, {}}, 1, {0, 0}, {}},
        {"no clusters", {{1, 0}, {0, 1}}, 0, {0, 0}, {}},
        {"as many clusters as embeddings", {{3, 4}, {0, 2}}, 2, {0, 1}, {{3, 4}, {0, 2}}},
        {"more clusters than embeddings", {{3, 4}, {0, 2}}, 5, {0, 1}, {{3, 4}, {0, 2}}},
    };
    for (const Case &c : cases) {
        const auto result = KMeansClustering::clusterWithCentroids(c.embeddings, c.k, 100, 0);
        EXPECT_EQ(result.clusters, c.clusters) << c.name;
        EXPECT_EQ(result.centroids, c.centroids) << c.name;
    }
}

TEST(KMeansClustering, SeparatesGroupsOnTheUnitSphere) {
    // Lengths differ wildly; only directions count after normalization.
    const Rows embeddings = {{10, 0.5}, {0, 2}, {0.1, 0.9}, {5, 0}, {0.2, 30}};
    const auto result = KMeansClustering::clusterWithCentroids(embeddings, 2, 100, 3);
    // Which group becomes cluster 0 depends on the seed, so labels are compared with each other
    // and not with fixed numbers.
    const Labels &labels = result.clusters;
    EXPECT_EQ(labels[0], labels[3]);
    EXPECT_EQ(labels[1], labels[2]);
    EXPECT_EQ(labels[2], labels[4]);
    EXPECT_NE(labels[0], labels[1]);
    const auto normalized = KMeansClustering::normalizeEmbeddings(embeddings);
    const auto &centroid = result.centroids[static_cast<std::size_t>(labels[0])];
    // A centroid is the plain mean of its normalized members and is not scaled back to unit
    // length: here about (0.9994, 0.0250).
    EXPECT_DOUBLE_EQ(centroid[0], (normalized[0][0] + normalized[3][0]) / 2);
    EXPECT_DOUBLE_EQ(centroid[1], (normalized[0][1] + normalized[3][1]) / 2);
}

TEST(KMeansClustering, StopsAtOnceWhenEveryEmbeddingLandsOnTheFirstCentroid) {
    // One direction only: both initial centroids are equal, every point prefers centroid 0 on the tie, and the
    // labels already match the starting zeros.
    const Rows embeddings = {{1, 0}, {2, 0}, {3, 0}};
    for (std::uint64_t seed = 0; seed < 5; ++seed) {
        const auto result = KMeansClustering::clusterWithCentroids(embeddings, 2, 100, seed);
        EXPECT_EQ(result.clusters, (Labels{0, 0, 0})) << seed;
        EXPECT_EQ(result.centroids, (Rows{{1, 0}, {1, 0}})) << seed;
    }
}

TEST(KMeansClustering, NoIterationKeepsTheShuffledCentroids) {
    const Rows embeddings = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {3, 4}};
    // With a limit of 0 no assignment runs, so even embedding 3, which equals centroid 1, keeps
    // its starting label 0.
    const auto result = KMeansClustering::clusterWithCentroids(embeddings, 2, 0, 1);
    EXPECT_EQ(result.clusters, (Labels{0, 0, 0, 0, 0}));
    // Seed 1 shuffles 0...4 to [2, 3, 1, 0, 4].
    EXPECT_EQ(result.centroids, (Rows{{-1, 0}, {0, -1}}));
}

TEST(KMeansClustering, RefusesShortEmbeddingsAndNegativeIterationLimits) {
    // Three embeddings with k = 2 avoid the shortcut for k at or above the count, so the checks
    // themselves are reached.
    EXPECT_THROW(KMeansClustering::clusterWithCentroids({{1, 0}, {1}, {0, 1}}, 2, 100, 0), std::invalid_argument);
    EXPECT_THROW(KMeansClustering::clusterWithCentroids({{1, 0}, {0, 1}, {1, 1}}, 2, -1, 0), std::invalid_argument);
}

} // namespace
} // namespace sonvale
