/*
 * Checks the labels and log lines that AHCClustering::cluster gives for a list of embeddings and a
 * distance threshold. Embeddings are scaled to unit length, merged by centroid distance and cut at
 * the threshold, and the clusters are numbered from 0. Input that cannot be clustered gets one
 * label per embedding instead of an error; the tests for it use threshold 2.0, the largest
 * distance between two unit vectors, where a successful run would join everything.
 */
#include "Sonvale/Diarizer/Offline/AHCClustering.hpp"

#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace sonvale {
namespace {

using Embeddings = std::vector<std::vector<double>>;
using Labels = std::vector<int>;

const Embeddings kThreePoints = {{1, 0}, {0.8, 0.6}, {0, 1}};

TEST(AHCClustering, TrivialInputsNeedNoLinkage) {
    const AHCClustering ahc;
    EXPECT_EQ(ahc.cluster({}, 0.6), Labels{});
    EXPECT_EQ(ahc.cluster({{0.3, 0.4}}, 0.6), Labels{0});
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), (Labels{0, 0, 0}));
}

// The 1.0 case rules out single linkage: [0.8, 0.6] and [0, 1] are √0.8 ≈ 0.894 apart and would
// join there, while the centroid [0.9, 0.3] is still too far away.
TEST(AHCClustering, CutsAtTheThreshold) {
    struct Case {
        double threshold;
        Labels expected;
    };
    // The first merge lies at √0.4 ≈ 0.632, the second, from their centroid to [0, 1], at √1.3 ≈ 1.14.
    for (const auto &[threshold, expected] : {Case{0.6, {0, 1, 2}}, Case{0.7, {0, 0, 1}}, Case{1.0, {0, 0, 1}},
                                              Case{1.1, {0, 0, 1}}, Case{1.2, {0, 0, 0}}, Case{2.0, {0, 0, 0}}}) {
        EXPECT_EQ(AHCClustering().cluster(kThreePoints, threshold), expected) << threshold;
    }
}

TEST(AHCClustering, NormalizesBeforeLinking) {
    // Scale does not matter; only direction does. Identical directions join even at threshold 0.
    EXPECT_EQ(AHCClustering().cluster({{10, 0}, {0, 3}, {0.5, 0}}, 0.0), (Labels{0, 1, 0}));
}

TEST(AHCClustering, AllZeroEmbeddingSitsAtDistanceOneFromUnitVectors) {
    const Embeddings embeddings = {{0, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(AHCClustering().cluster(embeddings, 0.99), (Labels{0, 1, 2}));
    // The cut is inclusive, so a distance of exactly 1.0 joins. After that merge the centroid
    // [0.5, 0] is √1.25 ≈ 1.118 from [0, 1], which stays apart.
    EXPECT_EQ(AHCClustering().cluster(embeddings, 1.0), (Labels{0, 0, 1}));
}

TEST(AHCClustering, NumbersClustersByFirstAppearance) {
    const Embeddings embeddings = {{0, 1}, {1, 0}, {1, 0.01}, {1, -0.01}, {1, 0.02}};
    EXPECT_EQ(AHCClustering().cluster(embeddings, 0.5), (Labels{0, 1, 1, 1, 1}));
    const Embeddings reordered = {{1, 0}, {0, 1}, {1, 0.01}, {0.05, 1}};
    EXPECT_EQ(AHCClustering().cluster(reordered, 0.5), (Labels{0, 1, 0, 1}));
}

TEST(AHCClustering, NonFiniteEmbeddingFallsBackToSingletonsWithTheStatusLogged) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Embeddings &embeddings :
         {Embeddings{{1, 0}, {1, nan}, {1, 0.01}}, Embeddings{{1, 0}, {inf, 0}, {1, 0}}}) {
        testing::LogCapture logs;
        EXPECT_EQ(AHCClustering().cluster(embeddings, 2.0), (Labels{0, 1, 2}));
        EXPECT_TRUE(logs.contains("fastcluster failed with status 5"));
    }
}

TEST(AHCClustering, ClampsOutOfRangeThresholdsWithAWarning) {
    struct Case {
        double threshold;
        const char *warning;
        Labels expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Embeddings embeddings = {{1, 0}, {1, 0}, {0, 1}};
    // A clamped -1.0 acts as 0 and still joins the two identical vectors; 3.0 acts as 2 and joins
    // everything. NaN gives the same labels as 0.
    for (const auto &[threshold, warning, expected] :
         {Case{-1.0, "Clustering threshold -1.0 outside [0, 2]; clamping", {0, 0, 1}},
          Case{3.0, "Clustering threshold 3.0 outside [0, 2]; clamping", {0, 0, 0}},
          Case{nan, "Clustering threshold is NaN; disabling AHC merging", {0, 0, 1}}}) {
        testing::LogCapture logs;
        EXPECT_EQ(AHCClustering().cluster(embeddings, threshold), expected) << warning;
        // Stops here on a wrong count, since the lines below index entry 0. A fresh capture per
        // case keeps the count at one.
        ASSERT_EQ(logs.entries().size(), 1u) << warning;
        EXPECT_EQ(logs.entries()[0].level, AppLogger::Level::warning);
        EXPECT_EQ(logs.entries()[0].category, "OfflineAHC");
        EXPECT_EQ(logs.entries()[0].message, warning);
    }
}

TEST(AHCClustering, RefusesEmbeddingsOfUnequalLength) {
    testing::LogCapture logs;
    EXPECT_EQ(AHCClustering().cluster({{1, 0}, {1}, {1, 0}}, 2.0), (Labels{0, 1, 2}));
    EXPECT_TRUE(logs.contains("Embedding 1 has 1 values, expected 2"));
}

} // namespace
} // namespace sonvale
