/*
 * Pins the settings that listenerDiarizerConfig() returns, group by group, so that a changed
 * preset fails here before it can alter how speakers are told apart. The config is built once and
 * read field by field, then put through its own validate().
 */
#include "ombrel-listen/ListenerDiarizerConfig.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(ListenerDiarizerConfig, RunsTheCommunityPresetsWithoutExtras) {
    const auto config = listenerDiarizerConfig();

    // The comparisons are exact even for fractions: the config has to hold the very same double as
    // the literal, so a value reached by arithmetic could fail.
    EXPECT_EQ(config.segmentation.windowDurationSeconds, 10.0);
    EXPECT_EQ(config.segmentation.sampleRate, 16000);
    EXPECT_EQ(config.segmentation.minDurationOn, 0.0);
    EXPECT_EQ(config.segmentation.minDurationOff, 0.0);
    EXPECT_EQ(config.segmentation.stepRatio, 0.2);
    EXPECT_EQ(config.segmentation.speechOnsetThreshold, 0.5F);
    EXPECT_EQ(config.segmentation.speechOffsetThreshold, 0.5F);

    EXPECT_EQ(config.embedding.batchSize, 32);
    EXPECT_TRUE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.embedding.minSegmentDurationSeconds, 1.0);
    EXPECT_EQ(config.embedding.skipStrategy.kind, sonvale::EmbeddingSkipStrategy::Kind::none);

    EXPECT_EQ(config.clustering.threshold, 0.6);
    EXPECT_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_EQ(config.clustering.warmStartFb, 0.8);
    // One check covers the three speaker counts; it fails when one of them is set, without telling
    // which.
    EXPECT_FALSE(config.clustering.minSpeakers || config.clustering.maxSpeakers || config.clustering.numSpeakers);
    EXPECT_TRUE(config.clustering.constrainedAssignment);

    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_EQ(config.vbx.convergenceTolerance, 1e-4);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    EXPECT_TRUE(config.postProcessing.exclusiveSegments);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_FALSE(config.exportConfig.embeddingsPath.has_value());
    EXPECT_FALSE(config.exposeChunkEmbeddings);

    EXPECT_NO_THROW(config.validate());
}

} // namespace
} // namespace ombrel
