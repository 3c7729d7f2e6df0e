/*
 * Tests the step that gives speech without cluster votes to the centroid nearest its own
 * embedding. detectRuns() finds stretches where one speaker is counted but no cluster is active,
 * and assignment() picks a centroid by cosine similarity. The fixture then runs both through
 * OfflineReconstruction with a fake embedder that records the spans it is asked for, which shows
 * when the step runs and what happens when it fails.
 */
#include "Sonvale/Diarizer/Offline/ZeroVoteReembedder.hpp"

#include "SegmentationFixture.hpp"
#include "Sonvale/Diarizer/Offline/OfflineReconstruction.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

using ::testing::ElementsAre;
using ::testing::Pointwise;
using ZeroVoteReembedder::FrameRun;
using Rows = std::vector<std::vector<double>>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ZeroVoteReembedder, RunsAreSilentlyVotedSingleSpeakerStretchesOfTheMinimumLength) {
    struct Case {
        std::vector<int> counts;
        Rows activations;
        double frameDuration, minimum;
        std::vector<FrameRun> runs;
    };
    const Rows zeros4(4, {0.0, 0.0});
    // The end of a run is exclusive, and a run exactly as long as the minimum counts. A count of
    // 2, a vote of 0.5 or a NaN breaks a run, while an empty activation row counts as no votes. In
    // the NaN case the single frame before it lasts 0.1 s, under the 0.2 s minimum, so only frames
    // 2 to 4 remain. Five counts with four rows stop at frame 4.
    const Case cases[] = {
        {{1, 1, 1, 0}, zeros4, 0.1, 0.3, {{0, 3}}},
        {{1, 1, 1, 0}, zeros4, 0.1, 0.4, {}},
        {{1, 1, 1, 1}, zeros4, 0.1, 0.4, {{0, 4}}},
        {{1, 2, 1, 1}, zeros4, 0.1, 0.1, {{0, 1}, {2, 4}}},
        {{1, 1, 1, 1}, {{0, 0}, {0, 0.5}, {}, {0, 0}}, 0.1, 0.1, {{0, 1}, {2, 4}}},
        {{1, 1, 1, 1}, {{0, 0}, {nan, 0}, {0, 0}, {0, 0}}, 0.1, 0.2, {{2, 4}}},
        {{1, 1, 1, 1, 1}, zeros4, 0.1, 0.1, {{0, 4}}},
        {{1, 1}, zeros4, 0.0, 0.0, {}},
        {{}, zeros4, 0.1, 0.0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZeroVoteReembedder::detectRuns(c.counts, c.activations, c.frameDuration, c.minimum), c.runs)
            << ::testing::PrintToString(c.counts) << " min " << c.minimum;
}

TEST(ZeroVoteReembedder, AssignsTheMostSimilarCentroidByCosine) {
    auto result = ZeroVoteReembedder::assignment({0.6, 0.8}, {{1.0, 0.0}, {0.6, 0.8}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->clusterIndex, 1);
    // The products are 0.6 x 1 = 0.6 and 0.36 + 0.64 = 1, and all vectors here have length 1.
    EXPECT_THAT(result->cosines, Pointwise(::testing::DoubleNear(1e-12), std::vector<double>{0.6, 1.0}));

    auto tie = ZeroVoteReembedder::assignment({1.0, 1.0}, {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}});
    ASSERT_TRUE(tie);
    // The first two centroids both have a cosine of about 0.707, and the lower index wins. The
    // third points away but still gets its entry in the list.
    EXPECT_EQ(tie->clusterIndex, 0);
    EXPECT_EQ(tie->cosines.size(), 3U);
}

TEST(ZeroVoteReembedder, DegenerateVectorsGiveNoAssignment) {
    const Rows unit{{1.0, 0.0}, {0.0, 1.0}};
    struct Case {
        std::vector<double> embedding;
        Rows centroids;
    };
    // One unusable centroid is enough to refuse the assignment, even when another matches
    // perfectly, as in the rows with a centroid of three components or of zero length.
    const Case cases[] = {
        {{}, unit},
        {{1.0, 0.0}, {}},
        {{0.0, 0.0}, unit},
        {{nan, 1.0}, unit},
        {{std::numeric_limits<double>::infinity(), 1.0}, unit},
        {{1.0, 0.0}, {{1.0, 0.0}, {0.0, 1.0, 0.0}}},
        {{1.0, 0.0}, {{1.0, 0.0}, {0.0, 0.0}}},
        {std::vector<double>(256, 0.1), Rows(2, std::vector<double>(128, 0.1))},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(ZeroVoteReembedder::assignment(c.embedding, c.centroids)) << ::testing::PrintToString(c.embedding);
}

// A recording whose first second holds one speaker that no window gave a cluster, then a second of
// cluster 0, so the tie-break gives the first second to cluster 0 too.
struct ZeroVoteReembedding : ::testing::Test {
    // In the first 10 frames only the local speaker labelled -2 talks, which gives a count of 1
    // and no votes. The last 10 frames are silent.
    testing::Scenario input =
        testing::scenario({{0.0, {0, -2, -2}, {{0, 10, {0, 1, 0}}, {10, 20, {1, 0, 0}}}}}, 30, 0.1);
    Rows centroids{{1.0, 0.0}, {0.0, 1.0}};
    std::vector<std::pair<double, double>> calls;

    SpanEmbedder embedderReturning(std::optional<std::vector<float>> embedding) {
        // The lambda records into the fixture's own list, so it must not outlive the fixture. It
        // gives the same answer for each span.
        return [this, embedding](double start, double end) {
            calls.emplace_back(start, end);
            return embedding;
        };
    }

    std::vector<TimedSpeakerSegment> run(const SpanEmbedder &embedder, bool enabled = true) {
        // The 0.5 s minimum lets both one-second stretches stand as turns of their own once they
        // have different labels.
        auto settings = testing::config(0.5);
        settings.zeroVoteReembed.enabled = enabled;
        return OfflineReconstruction(settings).buildSegments(input.segmentation, input.hardClusters, centroids,
                                                             embedder);
    }
};

TEST_F(ZeroVoteReembedding, ARunGoesToTheMostSimilarCentroidAndIsLogged) {
    testing::LogCapture log;
    // The vector has length 2, yet the logged cosines are 0 and 1, so its size does not affect the
    // choice.
    auto turns = run(embedderReturning(std::vector<float>{0.0F, 2.0F}));
    EXPECT_THAT(calls, ElementsAre(std::pair{0.0, 1.0}));
    ASSERT_EQ(turns.size(), 2U);
    EXPECT_EQ(turns[0].speakerId(), "S2");
    EXPECT_EQ(turns[1].speakerId(), "S1");
    EXPECT_FLOAT_EQ(turns[0].endTimeSeconds(), 1.0F);
    // The literal is split because the hex escape would otherwise take in the digit that follows
    // it.
    EXPECT_TRUE(log.contains("Zero-vote re-embed [0.00s\xE2\x80\x93"
                             "1.00s]: assigned S2 (cosines [0.000, 1.000])"));
}

TEST_F(ZeroVoteReembedding, AFailedEmbeddingKeepsTheTieBreakWithAWarning) {
    // Three ways to fail: no embedding at all, 256 components against centroids of two, and a
    // vector of zero length.
    for (const auto &embedding : {std::optional<std::vector<float>>{}, std::optional{std::vector<float>(256, 0.5F)},
                                  std::optional{std::vector<float>{0.0F, 0.0F}}}) {
        testing::LogCapture log;
        // The list belongs to the fixture and would otherwise carry over from the previous round.
        calls.clear();
        auto turns = run(embedderReturning(embedding));
        EXPECT_EQ(calls.size(), 1U);
        // With the tie-break both seconds belong to cluster 0 and form a single turn. A successful
        // assignment would have split them in two.
        ASSERT_EQ(turns.size(), 1U);
        EXPECT_EQ(turns[0].speakerId(), "S1");
        auto entries = log.entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto &entry) {
            return entry.level == AppLogger::Level::warning && entry.category == "OfflineReconstruction" &&
                   entry.message == "Zero-vote re-embed [0.00s\xE2\x80\x93"
                                    "1.00s]: embedding failed; keeping tie-break assignment";
        }));
    }
}

TEST_F(ZeroVoteReembedding, NothingIsEmbeddedWhenDisabledOrWithoutCentroidsOrForShortRuns) {
    run(embedderReturning(std::vector<float>{0.0F, 1.0F}), false);
    // The list is not cleared in this test, so each later check also covers the runs before it.
    EXPECT_TRUE(calls.empty());
    centroids.clear();
    run(embedderReturning(std::vector<float>{0.0F, 1.0F}));
    EXPECT_TRUE(calls.empty());
    // Three silent-vote frames are shorter than the 0.4 s minimum.
    centroids = {{1.0, 0.0}, {0.0, 1.0}};
    input = testing::scenario({{0.0, {0, -2, -2}, {{0, 3, {0, 1, 0}}, {3, 20, {1, 0, 0}}}}}, 30, 0.1);
    run(embedderReturning(std::vector<float>{0.0F, 1.0F}));
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace sonvale
