/*
 * Checks how OfflineReconstruction turns overlapping windows of per-frame speaker weights, cluster
 * labels and centroids into a list of labelled turns. Most tests describe their windows with
 * scenario(), adjust settings from config(), run both through build() and compare the turns as
 * short text from summary(). The settings cut overlaps by default, so tests that need simultaneous
 * speakers pass false as the second argument of config(). Speaker counts are not part of the
 * result and are read from the captured log instead.
 */
#include "Sonvale/Diarizer/Offline/OfflineReconstruction.hpp"

#include "SegmentationFixture.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using testing::ActivityStretch;
using testing::config;
using ::testing::ElementsAre;
using testing::scenario;

// The number of rows sets how many cluster slots a frame can fill, so tests pick between these two
// by the speaker count they need.
const std::vector<std::vector<double>> twoCentroids{{1.0, 0.0}, {0.0, 1.0}};
const std::vector<std::vector<double>> threeCentroids{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

// "S1 0.00-3.00": the label and the times of each turn, in output order.
std::vector<std::string> summary(const std::vector<TimedSpeakerSegment> &segments) {
    std::vector<std::string> lines;
    for (const auto &segment : segments) {
        // Two decimals absorb the float rounding of the times, and snprintf cuts a label that is
        // too long instead of writing past the buffer.
        char text[64];
        std::snprintf(text, sizeof text, "%s %.2f-%.2f", segment.speakerId().c_str(),
                      static_cast<double>(segment.startTimeSeconds()), static_cast<double>(segment.endTimeSeconds()));
        lines.emplace_back(text);
    }
    return lines;
}

// Passes no span embedder, which the re-embedding tests hand over as a fourth argument. The
// default settings are made anew for each call, so a test can change its own copy freely.
std::vector<TimedSpeakerSegment> build(const testing::Scenario &input,
                                       const std::vector<std::vector<double>> &centroids,
                                       const OfflineDiarizerConfig &settings = config()) {
    return OfflineReconstruction(settings).buildSegments(input.segmentation, input.hardClusters, centroids);
}

TEST(OfflineReconstruction, DegenerateSegmentationsGiveNoTurns) {
    auto input = scenario({{0.0, {0, -2, -2}, {{0, 20, {1, 0, 0}}}}}, 20, 0.1);
    // The undamaged input gives one turn, so each empty result below comes from the damage and not
    // from the input.
    ASSERT_EQ(build(input, twoCentroids).size(), 1U);
    // The unary plus turns each lambda into a plain function pointer. Without it the lambdas have
    // different types and the braced list cannot be deduced.
    for (auto damage :
         {+[](SegmentationOutput &s) { s.numChunks = 0; }, +[](SegmentationOutput &s) { s.numFrames = 0; },
          +[](SegmentationOutput &s) { s.frameDuration = 0.0; }, +[](SegmentationOutput &s) { s.frameDuration = -0.1; },
          +[](SegmentationOutput &s) { s.chunkOffsets[0] = std::numeric_limits<double>::infinity(); },
          +[](SegmentationOutput &s) { s.chunkOffsets[0] = std::numeric_limits<double>::quiet_NaN(); },
          +[](SegmentationOutput &s) { s.speakerWeights.clear(); }}) {
        // A fresh copy for each fault keeps the faults from adding up.
        auto broken = input;
        damage(broken.segmentation);
        EXPECT_TRUE(build(broken, twoCentroids).empty());
    }
}

TEST(OfflineReconstruction, SpeakerCountRoundsTheMeanWeightHalfToEvenAndLogsItsHistogram) {
    struct Case {
        std::vector<float> first, second;
        const char *histogram;
    };
    // Both windows cover the same 20 frames, so each count is the mean of two sums: (2 + 1) / 2 =
    // 1.5 gives 2, (3 + 2) / 2 = 2.5 also gives 2, and (1 + 0) / 2 = 0.5 gives 0. Rounding halves
    // up would give 2, 3 and 1.
    for (const auto &[first, second, histogram] : {Case{{1, 1, 0}, {1, 0, 0}, "Speaker-count histogram 2:20"},
                                                   Case{{1, 1, 1}, {1, 1, 0}, "Speaker-count histogram 2:20"},
                                                   Case{{1, 0, 0}, {0, 0, 0}, "Speaker-count histogram 0:20"},
                                                   Case{{1, 1, 1}, {1, 1, 1}, "Speaker-count histogram 3:20"}}) {
        testing::LogCapture log;
        // Three centroids are needed here, because the count is limited by the cluster slots and a
        // count of 3 would otherwise show as 2.
        build(scenario({{0.0, {0, 1, 2}, {{0, 20, first}}}, {0.0, {0, 1, 2}, {{0, 20, second}}}}, 20, 0.1),
              threeCentroids);
        EXPECT_TRUE(log.contains(histogram)) << histogram;
    }
}

TEST(OfflineReconstruction, SpeakerCountIsLimitedByTheClusterSlotsAndUncoveredFramesAreLeftOut) {
    testing::LogCapture log;
    // The second window starts after a gap of 10 frames that no window covers.
    auto turns =
        build(scenario({{0.0, {0, 1, -2}, {{0, 20, {1, 1, 1}}}}, {3.0, {0, 1, -2}, {{0, 20, {1, 1, 1}}}}}, 20, 0.1),
              twoCentroids, config(1.0, false));
    // Three speakers are active but only two clusters exist, so 3 becomes 2. The total is 2 x 20
    // covered frames; the 10 frames of the gap do not appear as a count of 0.
    EXPECT_TRUE(log.contains("Speaker-count histogram 2:40"));
    // Both speakers hold the same span, so exclusive cutting would leave one of them with nothing.
    // That is why it is switched off here.
    EXPECT_THAT(summary(turns), ElementsAre("S1 0.00-2.00", "S2 0.00-2.00", "S1 3.00-5.00", "S2 3.00-5.00"));
}

TEST(OfflineReconstruction, UnclusteredSpeakersCountButVoteForNoClusterSoTheLowestUnvotedClusterFillsIn) {
    // Count 2, only cluster 1 voted: clusters 1 and then 0, the -2 speaker adding weight but no vote.
    auto turns =
        build(scenario({{0.0, {1, -2, -2}, {{0, 20, {1, 1, 0}}}}}, 20, 0.1), threeCentroids, config(1.0, false));
    // Clusters 0 and 2 both have no votes, and the lower index wins the second place. The turns
    // start together and are expected in cluster order, although cluster 1 has the stronger vote.
    EXPECT_THAT(summary(turns), ElementsAre("S1 0.00-2.00", "S2 0.00-2.00"));
    EXPECT_FLOAT_EQ(turns[0].qualityScore(), 0.0F); // nobody voted for cluster 0
    EXPECT_FLOAT_EQ(turns[1].qualityScore(), 1.0F);
}

TEST(OfflineReconstruction, EqualActivationAtACountOfOneGoesToTheLowerCluster) {
    // The window that votes for cluster 1 comes first, so the result shows that the index decides
    // a tie and not the order of arrival.
    auto turns =
        build(scenario({{0.0, {1, -2, -2}, {{0, 20, {1, 0, 0}}}}, {0.0, {0, -2, -2}, {{0, 20, {1, 0, 0}}}}}, 20, 0.1),
              twoCentroids);
    EXPECT_THAT(summary(turns), ElementsAre("S1 0.00-2.00"));
}

TEST(OfflineReconstruction, TheStrongestLocalSpeakerOfAClusterVotesAndItsMeanIsTheQuality) {
    // Two local speakers mapped to one cluster vote once with the larger weight; the two windows' votes
    // 0.9 and 0.7 average to 0.8.
    auto turns = build(
        scenario({{0.0, {0, 0, -2}, {{0, 20, {0.9F, 0.2F, 0}}}}, {0.0, {0, -2, -2}, {{0, 20, {0.7F, 0, 0}}}}}, 20, 0.1),
        twoCentroids);
    ASSERT_THAT(summary(turns), ElementsAre("S1 0.00-2.00"));
    // Adding the two weights of the first window would give (1.1 + 0.7) / 2 = 0.9, so the expected
    // 0.8 tells the two rules apart.
    EXPECT_NEAR(turns[0].qualityScore(), 0.8, 1e-6);
}

TEST(OfflineReconstruction, WithoutCentroidsAllSpeechIsTheFirstSlotWithAnEmptyEmbedding) {
    // One slot remains even with no centroids, so counted speech still gets a label, but there is
    // no centroid to copy as its embedding.
    auto turns = build(scenario({{0.0, {-2, -2, -2}, {{0, 20, {1, 0, 0}}}}}, 20, 0.1), {});
    ASSERT_THAT(summary(turns), ElementsAre("S1 0.00-2.00"));
    EXPECT_TRUE(turns[0].embedding().empty());
}

TEST(OfflineReconstruction, LabelsAreClusterNumbersPlusOneWithGapsKeptAndCarryTheirCentroid) {
    auto input =
        scenario({{0.0, {0, -2, -2}, {{0, 20, {1, 0, 0}}}}, {3.0, {2, -2, -2}, {{0, 20, {1, 0, 0}}}}}, 20, 0.1);
    const std::vector<std::vector<double>> centroids{{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}};
    auto turns = build(input, centroids);
    // Cluster 1 never speaks, yet cluster 2 stays S3 and is not renumbered to S2. A label can
    // therefore be traced back to its row in the centroids.
    ASSERT_THAT(summary(turns), ElementsAre("S1 0.00-2.00", "S3 3.00-5.00"));
    EXPECT_THAT(turns[0].embedding(), ElementsAre(0.1F, 0.2F));
    EXPECT_THAT(turns[1].embedding(), ElementsAre(0.5F, 0.6F));
}

TEST(OfflineReconstruction, WindowsPastTheOffsetListStartAtTheirIndexTimesTheWindowDuration) {
    auto input = scenario({{0.0, {0, -2, -2}, {}}, {0.0, {1, -2, -2}, {{0, 20, {1, 0, 0}}}}}, 20, 0.1);
    // Window 1 has no offset now and starts at 1 x 4.0 s, although its frames span only 2 s.
    // Window 0 is silent and adds no turn.
    input.segmentation.chunkOffsets.resize(1);
    auto settings = config();
    settings.segmentation.windowDurationSeconds = 4.0;
    EXPECT_THAT(summary(build(input, twoCentroids, settings)), ElementsAre("S2 4.00-6.00"));
}

TEST(OfflineReconstruction, MissingClusterRowsLeaveTheWindowWithoutVotes) {
    auto input =
        scenario({{0.0, {0, -2, -2}, {{0, 20, {1, 0, 0}}}}, {3.0, {1, -2, -2}, {{0, 20, {1, 0, 0}}}}}, 20, 0.1);
    input.hardClusters.resize(1);
    auto turns = build(input, twoCentroids);
    // The second window still counts one speaker, but its label 1 is gone. With no votes the
    // lowest cluster fills in, giving S1 with quality 0 where S2 would have stood.
    ASSERT_THAT(summary(turns), ElementsAre("S1 0.00-2.00", "S1 3.00-5.00"));
    EXPECT_FLOAT_EQ(turns[1].qualityScore(), 0.0F);
}

TEST(OfflineReconstruction, TurnsOfOneSpeakerMergeAcrossAShortGapWithDurationWeightedQuality) {
    // S1 [0.0, 1.0] at 0.8 and S1 [1.05, 2.5] at 0.6, one silent frame of 0.05 s between them.
    auto input = scenario({{0.0, {0, -2, -2}, {{0, 20, {0.8F, 0, 0}}, {21, 50, {0.6F, 0, 0}}}}}, 50, 0.05);
    auto turns = build(input, twoCentroids);
    ASSERT_THAT(summary(turns), ElementsAre("S1 0.00-2.50"));
    // The weights are the spoken lengths, 1.0 s and 1.45 s, without the silent 0.05 s: (0.8 +
    // 0.87) / 2.45 is about 0.682.
    EXPECT_NEAR(turns[0].qualityScore(), (1.0 * 0.8 + 1.45 * 0.6) / 2.45, 1e-6);
}

TEST(OfflineReconstruction, TheGapThresholdIsTheLargerOfTheGapAndMinimumOffSettings) {
    // A 0.3 s pause: kept apart by the preset 0.1 s, bridged when either setting reaches 0.3 s.
    auto input = scenario({{0.0, {0, -2, -2}, {{0, 20, {1, 0, 0}}, {23, 50, {1, 0, 0}}}}}, 50, 0.1);
    auto byGap = config();
    // Slightly more than 0.3, so that rounding in 2.3 - 2.0 cannot decide the outcome.
    byGap.postProcessing.minGapDurationSeconds = 0.31;
    auto byOff = config();
    byOff.segmentation.minDurationOff = 0.31;
    EXPECT_THAT(summary(build(input, twoCentroids)), ElementsAre("S1 0.00-2.00", "S1 2.30-5.00"));
    EXPECT_THAT(summary(build(input, twoCentroids, byGap)), ElementsAre("S1 0.00-5.00"));
    EXPECT_THAT(summary(build(input, twoCentroids, byOff)), ElementsAre("S1 0.00-5.00"));
}

TEST(OfflineReconstruction, AnotherSpeakerStartingBetweenTwoTurnsKeepsThemApart) {
    // S1 [0.0, 1.0], S2 [1.02, 1.5], S1 [1.05, 2.5] in start order.
    auto input = scenario(
        {{0.0, {0, 1, -2}, {{0, 100, {1, 0, 0}}, {102, 105, {0, 1, 0}}, {105, 150, {1, 1, 0}}, {150, 250, {1, 0, 0}}}}},
        250, 0.01);
    // The pause in S1 is only 0.05 s and would be bridged if S2 did not start inside it. The 0.2 s
    // minimum keeps the 0.48 s turn of S2, and overlaps stay because S1 resumes while S2 is still
    // talking.
    auto turns = build(input, twoCentroids, config(0.2, false));
    EXPECT_THAT(summary(turns), ElementsAre("S1 0.00-1.00", "S2 1.02-1.50", "S1 1.05-2.50"));
}

TEST(OfflineReconstruction, TurnsShorterThanTheMinimumDurationAreDropped) {
    struct Case {
        std::int64_t endFrame;
        double minDurationOn;
        bool kept;
    };
    // Speech starts at frame 20, so the end frames 29, 30 and 36 give 0.9 s, 1.0 s and 1.6 s. The
    // limit is the larger of the 1.0 s minimum segment and minDurationOn, and a turn of exactly
    // 1.0 s is kept.
    for (auto [endFrame, minDurationOn, kept] :
         {Case{29, 0.0, false}, Case{30, 0.0, true}, Case{30, 1.5, false}, Case{36, 1.5, true}}) {
        auto settings = config();
        settings.segmentation.minDurationOn = minDurationOn;
        auto turns =
            build(scenario({{0.0, {0, -2, -2}, {{20, endFrame, {1, 0, 0}}}}}, 50, 0.1), twoCentroids, settings);
        EXPECT_EQ(turns.size(), kept ? 1U : 0U) << endFrame << " " << minDurationOn;
    }
}

TEST(OfflineReconstruction, ExclusiveCuttingGivesTheOverlapToTheEarlierTurn) {
    struct Case {
        std::int64_t secondFrom, secondTo;
        std::vector<std::string> exclusive, overlapping;
    };
    // S2 keeps only what lies after S1 ends at 3.0 s. From 2.0-5.0 that leaves 2 s, from 1.0-2.5
    // nothing, and from 2.0-3.5 only 0.5 s, which is under the 1 s minimum and is dropped.
    const Case cases[] = {
        {20, 50, {"S1 0.00-3.00", "S2 3.00-5.00"}, {"S1 0.00-3.00", "S2 2.00-5.00"}},
        {10, 25, {"S1 0.00-3.00"}, {"S1 0.00-3.00", "S2 1.00-2.50"}},
        {20, 35, {"S1 0.00-3.00"}, {"S1 0.00-3.00", "S2 2.00-3.50"}},
    };
    for (const auto &[from, to, exclusive, overlapping] : cases) {
        // The second speaker talks from `from` to `to` over the first, who talks for the first 3 s.
        auto input = scenario({{0.0, {0, 1, -2}, {{0, 30, {1, 0, 0}}}}}, 50, 0.1);
        // Writes one speaker's weight in place, because a second stretch would replace the first
        // speaker's weight in the shared frames.
        for (auto frame = from; frame < to; ++frame)
            input.segmentation.speakerWeights[0][static_cast<std::size_t>(frame)][1] = 0.9F;
        EXPECT_THAT(summary(build(input, twoCentroids)), ::testing::ElementsAreArray(exclusive)) << from;
        EXPECT_THAT(summary(build(input, twoCentroids, config(1.0, false))), ::testing::ElementsAreArray(overlapping))
            << from;
    }
}

TEST(OfflineReconstruction, ACutTurnLosesQualityInProportionToTheStretchItLost) {
    auto input =
        scenario({{0.0, {0, 1, -2}, {{0, 20, {1, 0, 0}}, {20, 30, {1, 0.9F, 0}}, {30, 50, {0, 0.9F, 0}}}}}, 50, 0.1);
    auto turns = build(input, twoCentroids);
    ASSERT_THAT(summary(turns), ElementsAre("S1 0.00-3.00", "S2 3.00-5.00"));
    // S2 spoke from 2.0 to 5.0 s at 0.9 and lost the first of its three seconds, so its quality is
    // 0.9 x 2 / 3 = 0.6. The earlier turn is not cut and keeps 1.0.
    EXPECT_NEAR(turns[1].qualityScore(), 0.9 * 2.0 / 3.0, 1e-6);
    EXPECT_FLOAT_EQ(turns[0].qualityScore(), 1.0F);
}

TEST(OfflineReconstruction, TheSpeakerDatabaseHoldsTheMeanEmbeddingPerLabel) {
    const std::vector<TimedSpeakerSegment> turns{
        {"S1", {1, 3}, 0, 1, 1}, {"S2", {7, 7}, 1, 2, 1}, {"S1", {3, 5}, 2, 3, 1}};
    auto database = OfflineReconstruction::buildSpeakerDatabase(turns);
    ASSERT_EQ(database.size(), 2U);
    // S1 has two turns, averaged per component: (1 + 3) / 2 = 2 and (3 + 5) / 2 = 4. S2 has one
    // turn, so its mean is that turn's own vector.
    EXPECT_THAT(database.at("S1"), ElementsAre(2.0F, 4.0F));
    EXPECT_THAT(database.at("S2"), ElementsAre(7.0F, 7.0F));
    EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase({}).empty());
}

} // namespace
} // namespace sonvale
