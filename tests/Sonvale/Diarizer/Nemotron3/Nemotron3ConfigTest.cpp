/*
 * Pins the Nemotron 3 presets, the lookup by name, the limits on configuration values and the
 * layout of a fresh streaming state. A lookup gives an optional configuration, and its durations
 * and frame counts are derived from its fields. Validation of those fields and of the bundle name
 * are separate calls. Expected values are written as literals, so a changed preset or derivation
 * shows up as a mismatch.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {
namespace {

// An encoder frame lasts 0.08 s. For fast, chunkSeconds is 9 × 0.08 = 0.72 and latencySeconds adds
// the right context: (9 + 4) × 0.08 = 1.04. packedFrames sums cache, FIFO, chunk and right
// context: 264 + 40 + 9 + 4 = 317. The file name has its own column because it does not follow
// from the preset name: fast32-split is stored as s32_split.
struct PresetRow {
    std::string name;
    int chunkLen, rightContext, fifoLen, spkcacheLen, period;
    std::string fileName;
    bool split;
    double chunkSeconds, latencySeconds;
    int packedFrames;
};

// The published names with every value a bundle's shapes depend on.
const std::vector<PresetRow> kPresets{
    {"offline", 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false, 27.2, 30.4, 684},
    {"low", 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false, 0.72, 1.04, 541},
    {"verylow", 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false, 0.48, 0.64, 536},
    {"ultra", 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false, 0.24, 0.32, 532},
    {"fast", 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false, 0.72, 1.04, 317},
    {"efficient", 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false, 3.84, 4.16, 580},
    {"fast24", 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false, 1.92, 2.24, 332},
    {"fast32", 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false, 2.56, 2.88, 340},
    {"fast128", 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false, 10.24, 10.56, 436},
    {"fast32-split", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true, 2.56, 2.88, 340},
    {"fast32-split-w8a8", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true, 2.56, 2.88, 340},
    {"c128-split", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true, 10.24, 10.56, 436},
    {"c128-split-w8a8", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true, 10.24, 10.56, 436},
    {"c192-split", 192, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true, 15.36, 15.68, 500},
    {"c256-split", 256, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true, 20.48, 20.8, 564},
};

TEST(Nemotron3Config, PresetsByNameCarryTheirSizesAndDerivedValues) {
    for (const auto &row : kPresets) {
        const auto config = Nemotron3Config::preset(row.name);
        // An unknown name gives an empty optional, so the test must stop here before the fields
        // are read through it.
        ASSERT_TRUE(config) << row.name;
        EXPECT_EQ(config->chunkLen, row.chunkLen) << row.name;
        EXPECT_EQ(config->chunkLeftContext, 0) << row.name;
        EXPECT_EQ(config->chunkRightContext, row.rightContext) << row.name;
        EXPECT_EQ(config->fifoLen, row.fifoLen) << row.name;
        EXPECT_EQ(config->spkcacheLen, row.spkcacheLen) << row.name;
        EXPECT_EQ(config->spkcacheUpdatePeriod, row.period) << row.name;
        EXPECT_EQ(config->modelFileName, row.fileName) << row.name;
        EXPECT_EQ(config->splitGraph, row.split) << row.name;
        // Durations are compared with a tolerance because 0.08 has no exact binary form; the frame
        // counts must match exactly.
        EXPECT_NEAR(config->chunkSeconds(), row.chunkSeconds, 1e-9) << row.name;
        EXPECT_NEAR(config->latencySeconds(), row.latencySeconds, 1e-9) << row.name;
        EXPECT_EQ(config->packedFrames(), row.packedFrames) << row.name;
        EXPECT_EQ(config->hubSubdirectory(), row.split ? "split" : "monolithic/v2") << row.name;
        EXPECT_NO_THROW(config->validate()) << row.name;
    }
    // Each encoder frame covers 8 mel frames, so offline needs (340 + 40) × 8 = 3040.
    EXPECT_EQ(Nemotron3Config::offline().chunkMelFrames(), 3040);
    EXPECT_EQ(Nemotron3Config::fast().chunkEncFrames(), 13);
    EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow());
    EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow());
}

TEST(Nemotron3Config, LookupOfQuantisedAndUnknownNames) {
    struct Case {
        std::string name;
        std::optional<std::string> fileName;
    };
    // A trailing -int8 keeps the preset named before it and puts _int8 ahead of the file
    // extension. Suffixes stack, so fast-int8-int8 ends in _int8_int8. What precedes the suffix
    // must be a known name, so unknown-int8 and a bare -int8 find nothing. Matching is
    // case-sensitive.
    const std::vector<Case> cases{
        {"low-int8", "Nemotron3Diarizer_low_int8.mlmodelc"},
        {"fast32-split-w8a8-int8", "Nemotron3Diarizer_s32_split_w8a8_int8.mlmodelc"},
        {"veryLow", std::nullopt},
        {"ultraLow", std::nullopt},
        {"Fast", std::nullopt},
        {"unknown-int8", std::nullopt},
        {"-int8", std::nullopt},
        {"fast-int8-int8", "Nemotron3Diarizer_fast_int8_int8.mlmodelc"},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto config = Nemotron3Config::preset(c.name);
        // Both sides must agree on presence, so inside the branch below the expected name can be
        // dereferenced too.
        ASSERT_EQ(config.has_value(), c.fileName.has_value()) << c.name;
        if (config) {
            EXPECT_EQ(config->modelFileName, *c.fileName) << c.name;
        }
    }
    // The suffix changes the file name but keeps the graph form and the sizes of the base preset.
    const auto split = Nemotron3Config::preset("fast32-split-w8a8-int8");
    EXPECT_TRUE(split->splitGraph);
    EXPECT_EQ(split->chunkLen, 32);
}

TEST(Nemotron3Config, FreshStateIsZeroFilledAtCapacity) {
    const Nemotron3StreamingState state(Nemotron3Config::fast());
    // Buffers have their full size from the start: 264 rows of 512 values are 135168, and 40 rows
    // are 20480. Predictions hold 8 values per row. The separate lengths tell how many rows are in
    // use, so the zero rows do not count as content.
    EXPECT_EQ(state.spkcache.size(), 135168u);
    EXPECT_EQ(state.fifo.size(), 20480u);
    EXPECT_EQ(state.spkcachePreds.size(), 264u * 8);
    EXPECT_EQ(state.fifoPreds.size(), 40u * 8);
    EXPECT_TRUE(std::all_of(state.spkcache.begin(), state.spkcache.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(state.spkcacheLength + state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3Config, ErrorsDescribeThemselvesWithTheirDetail) {
    EXPECT_STREQ(Nemotron3Error::invalidState("abc").what(), "Invalid Nemotron 3 diarization state: abc");
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("y").what(), "Nemotron 3 diarization inference failed: y");
}

TEST(Nemotron3Config, RefusesUnusableValuesAndBundleNamesThatLeaveTheirFolder) {
    // Both slash styles are refused whatever the platform's own separator is, as are the bare
    // parent folder and the empty name.
    for (const std::string name : {"../escape.mlmodelc", "a/b.mlmodelc", "a\\b.mlmodelc", "..", ""}) {
        auto config = Nemotron3Config::fast();
        config.modelFileName = name;
        try {
            config.validateModelFileName();
            ADD_FAILURE() << name;
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.kind(), Nemotron3Error::Kind::modelLoadFailed) << name;
        }
    }
    EXPECT_NO_THROW(Nemotron3Config::fast().validateModelFileName());

    // Each function breaks one field of a preset that otherwise passes validation, so the throw
    // comes from that change. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    const std::vector<std::pair<const char *, void (*)(Nemotron3Config &)>> broken{
        {"chunkLen 0", [](Nemotron3Config &c) { c.chunkLen = 0; }},
        {"negative context", [](Nemotron3Config &c) { c.chunkRightContext = -1; }},
        {"period 0", [](Nemotron3Config &c) { c.spkcacheUpdatePeriod = 0; }},
        {"cache below silence frames", [](Nemotron3Config &c) { c.spkcacheLen = 15; }},
        {"score floor 0", [](Nemotron3Config &c) { c.predScoreThreshold = 0.0f; }},
        {"score floor above 1", [](Nemotron3Config &c) { c.predScoreThreshold = 1.5f; }},
    };
    for (const auto &[what, breakIt] : broken) {
        auto config = Nemotron3Config::fast();
        breakIt(config);
        EXPECT_THROW(config.validate(), Nemotron3Error) << what;
    }
}

} // namespace
} // namespace sonvale
