/*
 * Checks the two ways a bad setting is treated, then how a good configuration drives the loader.
 * The constructor repairs lengths by clamping them, while a field assigned later is kept as given
 * and refused with a configurationError once validate(), the feature loader or the state updater
 * uses it. The presets must pass through both unchanged. The loader test turns the fastV2_1 sizes
 * into exact chunk counts, offsets and lengths.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;

// Varies only the values that take part in the clamping; the left and right contexts stay at 1 and
// 7.
SortformerConfig made(int chunkLen, int fifoLen, int spkcacheLen, int period, int silenceFrames) {
    return SortformerConfig(Variant::fastV2_1, Precision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2f,
                            silenceFrames, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

TEST(SortformerConfig, ConstructorClampsLengthsInOrder) {
    struct Case {
        const char *label;
        SortformerConfig config;
        int chunkLen, spkcacheLen, period;
    };
    // The chunk is raised to 1 first because the period depends on it. The cache needs (silence
    // frames + 1) * 4 frames, so 3 gives 16. The period is capped at fifo + chunk but never falls
    // below the chunk: 100 becomes 46, 2 becomes 6. With a fifo of INT_MAX that sum would overflow
    // an int, yet 31 must survive.
    const Case cases[] = {
        {"chunk 0 becomes 1", made(0, 40, 188, 31, 3), 1, 188, 31},
        {"cache raised to the silence frames of every speaker", made(6, 40, 10, 31, 3), 6, 16, 31},
        {"period capped at fifo + chunk", made(6, 40, 188, 100, 3), 6, 188, 46},
        {"period raised to the chunk", made(6, 40, 188, 2, 3), 6, 188, 6},
        {"period bound uses the clamped chunk", made(0, 0, 188, 5, 3), 1, 188, 1},
        {"huge fifo does not wrap the period bound", made(6, INT_MAX, 188, 31, 3), 6, 188, 31},
        {"huge silence count saturates the cache", made(6, 40, 188, 31, INT_MAX - 1), 6, INT_MAX, 31},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.config.chunkLen, c.chunkLen) << c.label;
        EXPECT_EQ(c.config.spkcacheLen, c.spkcacheLen) << c.label;
        EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.period) << c.label;
    }
}

TEST(SortformerConfig, PresetsAndDerivedValues) {
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    EXPECT_EQ(SortformerConfig(), SortformerConfig::fastV2_1());
    struct Case {
        const SortformerConfig &config;
        Variant variant;
        int chunkMelFrames, coreFrames, fifoLen, period;
    };
    // Mel counts are 8 times the configured lengths: fastV2_1 has a core of 6 * 8 = 48 and, with
    // contexts 1 and 7, a chunk of 14 * 8 = 112.
    const Case cases[] = {
        {SortformerConfig::fastV2(), Variant::fastV2, 112, 48, 40, 31},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 112, 48, 40, 31},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 112, 48, 188, 144},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 112, 48, 188, 144},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 3048, 2720, 40, 340},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 3048, 2720, 40, 340},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 264, 200, 40, 31},
    };
    for (const auto &c : cases) {
        const std::string label(ModelNames::Sortformer::name(c.variant));
        EXPECT_EQ(c.config.modelVariant, c.variant) << label;
        EXPECT_EQ(c.config.chunkMelFrames(), c.chunkMelFrames) << label;
        EXPECT_EQ(c.config.coreFrames(), c.coreFrames) << label;
        EXPECT_EQ(c.config.fifoLen, c.fifoLen) << label;
        EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.period) << label;
        EXPECT_EQ(c.config.spkcacheLen, 188) << label;
        EXPECT_EQ(c.config.spkcacheSilFramesPerSpk, 3) << label;
        EXPECT_EQ(c.config.precision, Precision::fp16) << label;
        EXPECT_NO_THROW(c.config.validate()) << label;
        // Presets are stored as listed; the constructor's clamps leave them unchanged.
        const auto &p = c.config;
        EXPECT_EQ(SortformerConfig(p.modelVariant, p.precision, p.chunkLen, p.chunkLeftContext, p.chunkRightContext,
                                   p.fifoLen, p.spkcacheLen, p.spkcacheUpdatePeriod, p.silenceThreshold,
                                   p.spkcacheSilFramesPerSpk, p.predScoreThreshold, p.scoresBoostLatest,
                                   p.strongBoostRate, p.weakBoostRate, p.minPosScoresRate, p.debugMode),
                  p)
            << label;
    }
    EXPECT_FLOAT_EQ(SortformerConfig::frameDurationSeconds(), 0.08f);
    // Compatibility does not depend on the variant: fastV2 and fastV2_1 agree in every size listed
    // above, while balancedV2 differs in fifoLen and period, and efficientV2_1 in its chunk sizes.
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));
}

TEST(SortformerConfig, LaterAssignmentsAreStoredButRefusedAtUse) {
    struct Case {
        const char *field;
        std::function<void(SortformerConfig &)> change;
    };
    // 15 is one below the 16 cache frames that 3 silence frames need, and the score threshold must
    // lie strictly between 0 and 1. NaN makes every ordered comparison false, so testing for <= 0
    // or >= 1 would let it through. The last three are positive but too large: INT_MAX - 8 plus
    // the contexts 1 and 7 just fits an int, but 8 times that does not.
    const Case cases[] = {
        {"chunkLen", [](SortformerConfig &c) { c.chunkLen = 0; }},
        {"chunkLeftContext", [](SortformerConfig &c) { c.chunkLeftContext = -1; }},
        {"chunkRightContext", [](SortformerConfig &c) { c.chunkRightContext = -2; }},
        {"fifoLen", [](SortformerConfig &c) { c.fifoLen = -1; }},
        {"spkcacheUpdatePeriod", [](SortformerConfig &c) { c.spkcacheUpdatePeriod = 0; }},
        {"spkcacheSilFramesPerSpk", [](SortformerConfig &c) { c.spkcacheSilFramesPerSpk = -1; }},
        {"spkcacheLen", [](SortformerConfig &c) { c.spkcacheLen = 15; }},
        {"predScoreThreshold", [](SortformerConfig &c) { c.predScoreThreshold = 0.0f; }},
        {"predScoreThreshold", [](SortformerConfig &c) { c.predScoreThreshold = 1.0f; }},
        {"predScoreThreshold", [](SortformerConfig &c) { c.predScoreThreshold = std::nanf(""); }},
        {"chunkLen", [](SortformerConfig &c) { c.chunkLen = INT_MAX - 8; }},
        {"fifoLen", [](SortformerConfig &c) { c.fifoLen = INT_MAX / 512; }},
        {"spkcacheUpdatePeriod", [](SortformerConfig &c) { c.spkcacheUpdatePeriod = INT_MAX / 500; }},
    };
    const std::vector<float> second(16000, 0.0f);
    for (const auto &c : cases) {
        SortformerConfig config = SortformerConfig::fastV2_1();
        c.change(config);
        EXPECT_NE(config, SortformerConfig::fastV2_1()) << c.field << ": stored unclamped";
        // Braces matter in the last entry: with parentheses the statement would declare a new
        // variable named config instead of building an updater from the captured one.
        const std::function<void()> uses[] = {
            [&] { config.validate(); },
            [&] { SortformerFeatureLoader(config, second); },
            [&] { SortformerStateUpdater{config}; },
        };
        for (const auto &use : uses) {
            try {
                use();
                ADD_FAILURE() << c.field << " accepted";
            } catch (const SortformerError &error) {
                EXPECT_EQ(error.kind(), SortformerError::Kind::configurationError) << c.field;
                EXPECT_TRUE(std::string(error.what()).starts_with("Configuration error: " + std::string(c.field)))
                    << error.what();
            }
        }
    }
}

TEST(SortformerFeatureLoader, WalksChunksUntilTheRightContextRunsOut) {
    struct Case {
        const char *label;
        std::size_t samples;
        int featLength, numChunks;
    };
    // Chunk number n needs 48 * n + 56 mel frames, as its right context must be complete. With
    // 1,001 frames 19 chunks fit (968 needed) but not 20 (1,016); 104 frames allow one and 103
    // none. Frames left after the last chunk are not returned.
    const Case cases[] = {
        {"10 s", 160000, 1001, 19},
        {"one chunk exactly", 16368, 104, 1},
        {"one sample short of a chunk", 16367, 103, 0},
        {"empty", 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<float> audio(c.samples);
        for (std::size_t n = 0; n < audio.size(); ++n)
            audio[n] = 0.1f * std::sin(0.05f * static_cast<float>(n));
        SortformerFeatureLoader loader(SortformerConfig::fastV2_1(), audio);
        EXPECT_EQ(loader.featLength(), c.featLength) << c.label;
        EXPECT_EQ(loader.numChunks(), c.numChunks) << c.label;
        int chunks = 0;
        while (auto chunk = loader.next()) {
            const bool first = chunks == 0;
            // Nothing precedes the first chunk, so it is 48 + 56 = 104 frames long; later ones add
            // 8 frames of left context.
            EXPECT_EQ(chunk->leftOffset, first ? 0 : 8) << c.label << " chunk " << chunks;
            EXPECT_EQ(chunk->chunkLength, first ? 104 : 112) << c.label << " chunk " << chunks;
            EXPECT_EQ(chunk->rightOffset, 56) << c.label;
            EXPECT_EQ(chunk->chunkFeatures.size(), static_cast<std::size_t>(chunk->chunkLength) * 128) << c.label;
            // The chunk starts leftOffset frames before its core.
            const auto begin = static_cast<std::size_t>(loader.startFeat() - 48 - chunk->leftOffset) * 128;
            // next() has already moved startFeat() past the core, hence the 48 taken off: after
            // the second chunk it is 96, and the features begin at 96 - 48 - 8 = 40.
            EXPECT_EQ(chunk->chunkFeatures[5], loader.featSeq()[begin + 5]) << c.label;
            ++chunks;
            EXPECT_EQ(loader.startFeat(), 48 * chunks) << c.label;
        }
        EXPECT_EQ(chunks, c.numChunks) << c.label;
        // A loader that has run out stays at its end and does not start over.
        EXPECT_FALSE(loader.next()) << c.label;
    }
}

} // namespace
} // namespace sonvale
