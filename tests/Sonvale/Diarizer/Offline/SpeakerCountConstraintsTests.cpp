/*
 * Checks how requested speaker counts become usable bounds, and how those bounds then change a
 * finished clustering. The first tests call resolve() directly and read back its three fields and
 * its log lines. The others build a small VBxOutput by hand, pass it with six or two embeddings to
 * applyConstraints(), and look at which embeddings end up together. Because the clustering is
 * hand-made, the observed speaker count is known exactly and no VBx run is involved. Each
 * LogCapture has to exist before the call whose messages it checks.
 */
#include "Sonvale/Diarizer/Offline/KMeansClustering.hpp"
#include "Sonvale/Diarizer/Offline/SpeakerCountConstraints.hpp"
#include "Sonvale/Diarizer/Offline/VBxClustering.hpp"

#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sonvale {
namespace {

using Rows = std::vector<std::vector<double>>;
using std::nullopt;

TEST(SpeakerCountConstraints, ResolvesAgainstTheEmbeddingCount) {
    struct Case {
        std::int64_t embeddings;
        std::optional<std::int64_t> num, min, max;
        SpeakerCountConstraints expected;
    };
    // The embedding count caps the request: 5 speakers for 2 embeddings resolve to 2. An exact
    // count overrides the bounds, so 3 with bounds 1 to 8 gives 3, 3, 3. A missing maximum becomes
    // the embedding count, and values below 1 are raised to 1, even for 0 embeddings. When both
    // bounds meet, as with -5 and 0 both raised to 1, numSpeakers is filled in as well.
    const Case cases[] = {
        {10, 3, nullopt, nullopt, {3, 3, 3}},
        {2, 5, nullopt, nullopt, {2, 2, 2}},
        {10, 3, 1, 8, {3, 3, 3}},
        {10, nullopt, 0, nullopt, {nullopt, 1, 10}},
        {10, nullopt, 3, nullopt, {nullopt, 3, 10}},
        {10, nullopt, nullopt, 4, {nullopt, 1, 4}},
        {10, nullopt, -5, 0, {1, 1, 1}},
        {1, nullopt, nullopt, nullopt, {1, 1, 1}},
        {0, nullopt, nullopt, nullopt, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        const auto resolved = SpeakerCountConstraints::resolve(c.embeddings, c.num, c.min, c.max);
        EXPECT_EQ(resolved.numSpeakers, c.expected.numSpeakers) << c.embeddings;
        EXPECT_EQ(resolved.minSpeakers, c.expected.minSpeakers) << c.embeddings;
        EXPECT_EQ(resolved.maxSpeakers, c.expected.maxSpeakers) << c.embeddings;
    }
}

TEST(SpeakerCountConstraints, RepairsContradictoryBoundsAndLogsTheResult) {
    testing::LogCapture logs;
    // The minimum gives way to the maximum: 4 drops to 2, the bounds become equal, and so
    // numSpeakers is set to 2.
    EXPECT_EQ(SpeakerCountConstraints::resolve(10, nullopt, 4, 2), (SpeakerCountConstraints{2, 2, 2}));
    EXPECT_TRUE(logs.contains("minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"));
    EXPECT_TRUE(logs.contains("Resolved constraints: numSpeakers=2, min=2, max=2"));
    // Dropping the earlier messages lets the size check below count only what the second call
    // logs.
    logs.clear();
    SpeakerCountConstraints::resolve(10, nullopt, 3, nullopt);
    // A fatal check, because the lines after it index entry 0. One entry also shows that valid
    // bounds produce no clamping message.
    ASSERT_EQ(logs.entries().size(), 1u);
    EXPECT_EQ(logs.entries()[0].level, AppLogger::Level::debug);
    EXPECT_EQ(logs.entries()[0].category, "SpeakerCountConstraints");
    EXPECT_EQ(logs.entries()[0].message, "Resolved constraints: numSpeakers=nil, min=3, max=10");
}

// Three well-separated directions, two embeddings each.
Rows threeDirections() {
    return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.9, 0.1, 0}, {0, 0.9, 0.1}, {0.1, 0, 0.9}};
}

// Builds a clustering whose gamma is one-hot, so the argmax of row t is labels[t]. Each label must
// be at least 0 and below pi.size(), since it indexes the row directly. Label 1 with three priors
// gives the row 0, 1, 0.
VBxOutput vbxWithHardLabels(const std::vector<int> &labels, std::vector<double> pi) {
    Rows gamma;
    for (int label : labels) {
        std::vector<double> row(pi.size(), 0.0);
        row[static_cast<std::size_t>(label)] = 1.0;
        gamma.push_back(row);
    }
    // Read before pi is moved: inside the call below, the order in which arguments are evaluated
    // is not fixed, so the size could be taken from an emptied vector.
    const int slots = static_cast<int>(pi.size());
    return VBxOutput(gamma, std::move(pi), {labels}, {}, slots, {-3.0, -2.0});
}

TEST(VBxConstraints, LeavesTheClusteringAloneWithoutConstraintsOrWithinBounds) {
    // Three slots are in use, which equals the upper bound of the second case, so the bounds are
    // inclusive.
    const VBxOutput vbx = vbxWithHardLabels({0, 1, 2, 0, 1, 2}, {0.3, 0.3, 0.4});
    for (const auto &constraints :
         {std::optional<SpeakerCountConstraints>{}, std::optional<SpeakerCountConstraints>{{nullopt, 2, 3}}}) {
        testing::LogCapture logs;
        const VBxOutput result = VBxClustering::applyConstraints(vbx, threeDirections(), constraints);
        EXPECT_FALSE(result.wasAdjusted());
        EXPECT_EQ(result.hardClusters(), vbx.hardClusters());
        EXPECT_TRUE(logs.entries().empty());
    }
}

TEST(VBxConstraints, ReclustersDownToTheMaximum) {
    testing::LogCapture logs;
    const VBxOutput vbx = vbxWithHardLabels({0, 1, 2, 0, 1, 2}, {0.3, 0.3, 0.4});
    const VBxOutput result =
        VBxClustering::applyConstraints(vbx, threeDirections(), SpeakerCountConstraints{nullopt, 1, 2});
    EXPECT_TRUE(logs.contains("Speaker count 3 outside bounds [1, 2]; re-clustering to 2"));
    EXPECT_TRUE(result.wasAdjusted());
    EXPECT_EQ(result.originalClusterCount(), 3);
    EXPECT_EQ(result.numClusters(), 2);
    EXPECT_EQ(result.centroids().size(), 2u);
    // Only labels and centroids are replaced. Gamma, pi and the ELBO history still describe the
    // VBx run, so gamma keeps its three columns although numClusters() is now 2.
    EXPECT_EQ(result.gamma(), vbx.gamma());
    EXPECT_EQ(result.pi(), vbx.pi());
    EXPECT_EQ(result.elbos(), vbx.elbos());
    const auto &labels = result.hardClusters().at(0);
    ASSERT_EQ(labels.size(), 6u);
    // Embeddings i and i + 3 point almost the same way, such as 1, 0, 0 and 0.9, 0.1, 0. Which two
    // directions get merged is left open.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(labels[i], labels[i + 3]) << "each direction stays together: " << i;
}

TEST(VBxConstraints, CountsActiveSpeakersWhenTheAssignedCountFits) {
    // Two slots win the argmax, but four priors are alive: the observed count is 4.
    testing::LogCapture logs;
    // These labels cut across the directions: embeddings 2 and 5 are neighbours but carry labels 0
    // and 1. The grouping checked below can therefore only come from the embeddings, not from the
    // old labels.
    const VBxOutput vbx = vbxWithHardLabels({0, 1, 0, 0, 1, 1}, {0.4, 0.4, 0.1, 0.1});
    const VBxOutput result =
        VBxClustering::applyConstraints(vbx, threeDirections(), SpeakerCountConstraints{nullopt, 1, 3});
    EXPECT_TRUE(logs.contains("Speaker count 4 outside bounds [1, 3]; re-clustering to 3"));
    EXPECT_EQ(result.originalClusterCount(), 4);
    EXPECT_EQ(result.numClusters(), 3);
    const auto &labels = result.hardClusters().at(0);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(labels[i], labels[i + 3]) << i;
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_NE(labels[1], labels[2]);
    EXPECT_NE(labels[0], labels[2]);
}

TEST(VBxConstraints, ReclustersUpToTheMinimum) {
    testing::LogCapture logs;
    // One slot holds all six embeddings, so reaching 3 means splitting a cluster, the opposite of
    // the two tests before.
    const VBxOutput vbx = vbxWithHardLabels({0, 0, 0, 0, 0, 0}, {1.0});
    const VBxOutput result = VBxClustering::applyConstraints(vbx, threeDirections(), SpeakerCountConstraints{3, 3, 3});
    EXPECT_TRUE(logs.contains("Speaker count 1 outside bounds [3, 3]; re-clustering to 3"));
    EXPECT_EQ(result.numClusters(), 3);
    EXPECT_EQ(result.originalClusterCount(), 1);
}

TEST(VBxConstraints, TargetAsLargeAsTheEmbeddingCountGivesOneClusterEach) {
    const VBxOutput vbx = vbxWithHardLabels({0, 0}, {1.0});
    // The first row has length 5, so a normalized centroid would be 0.6, 0.8. The exact comparison
    // below shows that the centroids here are the embeddings as given.
    const Rows embeddings = {{3, 4}, {1, 0}};
    const VBxOutput result = VBxClustering::applyConstraints(vbx, embeddings, SpeakerCountConstraints{2, 2, 2});
    EXPECT_EQ(result.hardClusters(), (std::vector<std::vector<int>>{{0, 1}}));
    EXPECT_EQ(result.centroids(), embeddings);
}

} // namespace
} // namespace sonvale
