/*
 * Fixes the default values of ASRConfig and TdtConfig, the lower limits applied to two settings,
 * and the way single options override the defaults. Configurations are built from designated
 * initializers and read back through the accessors, so the tests see the value that is held, not
 * the one that was given.
 */
#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"

#include <gtest/gtest.h>

#include <limits>

using sonvale::ASRConfig;
using sonvale::TdtConfig;

TEST(ASRConfig, DefaultsMatchTheBatchRecognizer) {
    const auto &config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.tdtConfig(), TdtConfig::defaultConfig());
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    EXPECT_EQ(config.streamingThreshold(), 480000);
    // The override is unset while the setting it governs still reads true, so the two accessors
    // have to be checked separately.
    EXPECT_EQ(config.melChunkContextOverride(), std::nullopt);
    EXPECT_TRUE(config.melChunkContext());
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
    // A default-constructed configuration has to equal the shared default one.
    EXPECT_EQ(ASRConfig(), config);

    const auto &tdt = TdtConfig::defaultConfig();
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

TEST(ASRConfig, ConcurrencyIsAtLeastOne) {
    struct Case {
        int given, held;
    };
    // Only the first element names Case; the list's type is deduced from it and the other braces
    // convert to it.
    for (auto [given, held] : {Case{0, 1}, {-3, 1}, {1, 1}, {8, 8}})
        EXPECT_EQ(ASRConfig({.parallelChunkConcurrency = given}).parallelChunkConcurrency(), held) << given;
}

TEST(ASRConfig, SeamGapIsAtLeastHalfASecond) {
    struct Case {
        double given, held;
    };
    // NaN compares false with everything, so a limit may let it through depending on how the
    // comparison is written; the expected result is the minimum, 0.5.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [given, held] : {Case{0.2, 0.5}, {2.0, 2.0}, {0.5, 0.5}, {-1.0, 0.5}, {nan, 0.5}})
        EXPECT_EQ(ASRConfig({.seamGapRepairMinGapSeconds = given}).seamGapRepairMinGapSeconds(), held) << given;
}

TEST(ASRConfig, MelChunkContextFollowsOverride) {
    EXPECT_FALSE(ASRConfig({.melChunkContext = false}).melChunkContext());
    EXPECT_TRUE(ASRConfig({.melChunkContext = true}).melChunkContext());
    // Fields left out of the initializer keep their defaults, which the concurrency of 4 confirms
    // at the end.
    const ASRConfig custom({.sampleRate = 8000, .streamingEnabled = false, .dualDecodeArbitration = true});
    EXPECT_EQ(custom.sampleRate(), 8000);
    EXPECT_FALSE(custom.streamingEnabled());
    EXPECT_TRUE(custom.dualDecodeArbitration());
    EXPECT_EQ(custom.parallelChunkConcurrency(), 4);
}
