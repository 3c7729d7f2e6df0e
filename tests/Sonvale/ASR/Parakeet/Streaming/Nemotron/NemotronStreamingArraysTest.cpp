/*
 * Checks the array copies that feed the streaming encoder and decoder, and the parsing of two gate
 * settings. The mel tests follow the carried frames both ways: prependMelCachePure places a cache
 * before a chunk, and extractMelCachePure cuts the next cache from a chunk's end. Test values
 * encode their own bin and frame, so a misplaced element shows where it came from. Padded and
 * half-precision sources must read like dense floats, and unsuitable sizes, types or steps must
 * end in an error with a telling message.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingArrays.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "support/ErrorText.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <array>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::errorOf;
using testing::ScriptedModel;
using Manager = StreamingNemotronMultilingualAsrManager;
using Arrays = NemotronStreamingArrays;

// [1, bins, frames] whose element (0, m, t) is 100 m + t + offset.
MLMultiArray melOf(std::int64_t bins, std::int64_t frames, float offset = 0) {
    std::vector<float> values;
    // Bins outside and frames inside give the row order of [1, bins, frames], which row() relies
    // on when it cuts out bin m.
    for (std::int64_t m = 0; m < bins; ++m)
        for (std::int64_t t = 0; t < frames; ++t)
            values.push_back(static_cast<float>(100 * m + t) + offset);
    return testing::arrayOf({1, bins, frames}, values);
}

// Row m of a [1, bins, frames] array.
std::vector<float> row(const MLMultiArray &array, std::int64_t m) {
    const auto values = array.toFloats();
    const auto frames = array.shape()[2];
    return {values.begin() + m * frames, values.begin() + (m + 1) * frames};
}

TEST(MultilingualGateSettings, OnlyWholeNumbersInRangeCount) {
    // The number must fill the whole text and lie strictly between 0 and 1; otherwise the result
    // is 0. One leading plus is accepted, but "+-0.1" is not, and neither are blanks on either
    // side.
    const std::vector<std::pair<std::optional<std::string>, float>> thresholds{
        {"0.01", 0.01F}, {"1e-2", 0.01F}, {"+0.5", 0.5F}, {std::nullopt, 0}, {"0", 0},
        {"1", 0},        {"1.5", 0},      {"-0.1", 0},    {" 0.01", 0},      {"0.01 ", 0},
        {"loud", 0},     {"", 0},         {"nan", 0},     {"+-0.1", 0},      {"\t0.01", 0}};
    for (const auto &[text, expected] : thresholds)
        EXPECT_FLOAT_EQ(Manager::parseVadRmsThreshold(text), expected) << text.value_or("<unset>");
    // Falls back to 2 rather than 0, and 1 is the smallest count accepted. The last text exceeds
    // 64 bits and must also give 2, not a clamped or wrapped number.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> hangovers{
        {"3", 3}, {"+3", 3}, {"1", 1},  {"0", 2},  {"-2", 2},         {"2.5", 2},
        {"", 2},  {"x", 2},  {" 3", 2}, {"3 ", 2}, {std::nullopt, 2}, {"99999999999999999999", 2}};
    for (const auto &[text, expected] : hangovers)
        EXPECT_EQ(Manager::parseVadHangoverChunks(text), expected) << text.value_or("<unset>");
}

TEST(NemotronStreamingArrays, TheCacheSitsInFrontOfTheChunkAndWhatDoesNotFitIsDropped) {
    // Expected rows have five columns: 0 and 1 belong to the cache, 2 to 4 to the chunk. The chunk
    // starts at column 2 whatever the cache holds, so a cache of one frame leaves column 1 at
    // zero, and of six chunk frames only the first three fit.
    struct Case {
        std::optional<std::int64_t> cacheFrames; // none: first chunk
        std::int64_t chunkFrames;
        std::vector<float> expectedRow1; // bin 1 of the encoder input
    };
    // 5 frames in all, 2 carried: cache values are 1000 + 100 m + t, chunk values 100 m + t.
    const std::vector<Case> cases{
        {std::nullopt, 3, {0, 0, 100, 101, 102}},
        {2, 3, {1100, 1101, 100, 101, 102}},
        {1, 3, {1100, 0, 100, 101, 102}},
        {2, 2, {1100, 1101, 100, 101, 0}},
        {2, 6, {1100, 1101, 100, 101, 102}},
        {4, 3, {1100, 1101, 100, 101, 102}}, // a cache longer than the carried frames stays in its region
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.chunkFrames);
        std::optional<MLMultiArray> cache;
        if (item.cacheFrames)
            cache = melOf(2, *item.cacheFrames, 1000);
        // The numbers are the total frames, the bins and the carried frames, in that order.
        const auto joined = Manager::prependMelCachePure(cache, melOf(2, item.chunkFrames), 5, 2, 2);
        EXPECT_EQ(joined.shape(), (std::vector<std::int64_t>{1, 2, 5}));
        // Bin 1 is compared because a wrong row offset would go unnoticed in bin 0.
        EXPECT_EQ(row(joined, 1), item.expectedRow1);
    }
}

TEST(NemotronStreamingArrays, TheNextCacheIsTheChunksLastFrames) {
    EXPECT_EQ(row(Manager::extractMelCachePure(melOf(2, 5), 2, 3), 1), (std::vector<float>{102, 103, 104}));
    // A chunk shorter than the cache gives a narrower cache of two frames, without padding to
    // three.
    EXPECT_EQ(row(Manager::extractMelCachePure(melOf(2, 2), 2, 3), 1), (std::vector<float>{100, 101}));
    EXPECT_EQ(Manager::extractMelCachePure(melOf(2, 5), 2, 0).shape(), (std::vector<std::int64_t>{1, 2, 0}));
    // A padded source reads the same as its dense copy.
    const auto dense = melOf(2, 5);
    // Rows of 5 lie 8 elements apart, so code that ignores the strides would read the gap after
    // the fifth value as data.
    const auto padded = ScriptedModel::strided({1, 2, 5}, {16, 8, 1}, dense.toFloats());
    EXPECT_EQ(Manager::extractMelCachePure(padded, 2, 3).toFloats(),
              Manager::extractMelCachePure(dense, 2, 3).toFloats());
}

TEST(NemotronStreamingArrays, InconsistentSizesAndShapesAreRefused) {
    const std::string prefix = "ASR processing failed: ";
    EXPECT_EQ(errorOf([] { Manager::prependMelCachePure(std::nullopt, melOf(2, 3), 4, 2, 5); }),
              prefix + "Invalid mel sizes: 2 bins, 5 carried of 4 frames");
    EXPECT_EQ(errorOf([] { Manager::prependMelCachePure(std::nullopt, melOf(2, 3), 4, 2, -1); }),
              prefix + "Invalid mel sizes: 2 bins, -1 carried of 4 frames");
    // The mel here has two dimensions, without the leading 1.
    EXPECT_NE(errorOf([] {
                  Manager::prependMelCachePure(std::nullopt, testing::arrayOf({2, 3}, {0, 0, 0, 0, 0, 0}), 4, 2, 1);
              }).find("must have shape [1, n, m]"),
              std::string::npos);
    EXPECT_EQ(errorOf([] { Manager::extractMelCachePure(melOf(3, 5), 2, 3); }),
              prefix + "Chunk mel has 3 bins, expected 2");
}

TEST(NemotronStreamingArrays, StepCopiesReadPaddedAndHalfPrecisionSourcesLikeDenseFloats) {
    // "encoded" [1, 3, 4] and "encoder_proj" [1, 4, 3] with distinct values.
    std::vector<float> values(12);
    // Runs from -2.0 to 3.5 in steps of 0.5, values that half precision holds exactly, so the
    // comparisons below can demand equality.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = 0.5F * static_cast<float>(k) - 2.0F;
    const auto dense = testing::arrayOf({1, 3, 4}, values);
    // The innermost stride is 2, so even neighbouring time steps are not adjacent in memory.
    const auto padded = ScriptedModel::strided({1, 3, 4}, {32, 8, 2}, values);
    MLMultiArray half({1, 3, 4}, MLMultiArrayDataType::float16);
    half.assignFloats(values);
    // The cast gives both pointers the same const type; without it the braced list has no single
    // element type and does not compile.
    for (const MLMultiArray *source : {&padded, static_cast<const MLMultiArray *>(&half)}) {
        SCOPED_TRACE(source->description());
        for (std::int64_t t = 0; t < 4; ++t) {
            EXPECT_EQ(Arrays::extractEncoderStep(*source, t).toFloats(),
                      Arrays::extractEncoderStep(dense, t).toFloats());
            MLMultiArray into({1, 3, 1}, MLMultiArrayDataType::float32);
            Arrays::fillEncoderStep(into, *source, t);
            // Filling a caller's buffer must give the same step as the variant that allocates one.
            EXPECT_EQ(into.toFloats(), Arrays::extractEncoderStep(dense, t).toFloats());
        }
        // Read as [1, T = 3, P = 4] the same arrays are projections.
        for (std::int64_t t = 0; t < 3; ++t) {
            const auto expected = Arrays::extractEncoderProjStep(dense, t).toFloats();
            EXPECT_EQ(expected, (std::vector<float>(values.begin() + 4 * t, values.begin() + 4 * t + 4)));
            EXPECT_EQ(Arrays::extractEncoderProjStep(*source, t).toFloats(), expected);
        }
        // Takes the first time step of each of the 3 channels: elements 0, 4 and 8, which are -2,
        // 0 and 2.
        EXPECT_EQ(Arrays::sliceDecoderOutput(*source).toFloats(), (std::vector<float>{-2, 0, 2}));
        // The values rise, so the last one wins. The result counts elements, not storage places:
        // in the padded array that element lies at offset 2 × 8 + 3 × 2 = 22.
        EXPECT_EQ(Arrays::argmax(*source), 11);
    }
    EXPECT_EQ(Arrays::extractEncoderStep(dense, 2).shape(), (std::vector<std::int64_t>{1, 3, 1}));
    EXPECT_EQ(Arrays::extractEncoderProjStep(dense, 2).shape(), (std::vector<std::int64_t>{1, 1, 4}));
}

TEST(NemotronStreamingArrays, StepCopiesRefuseOtherTypesMissingStepsAndSmallBuffers) {
    const std::string prefix = "ASR processing failed: ";
    MLMultiArray integers({1, 3, 4}, MLMultiArrayDataType::int32);
    const auto dense = testing::arrayOf({1, 3, 4}, std::vector<float>(12, 1.0F));
    MLMultiArray small({1, 2, 1}, MLMultiArrayDataType::float32);
    // Has the right shape but the wrong type, so a check of the size alone would let it through.
    MLMultiArray halfBuffer({1, 3, 1}, MLMultiArrayDataType::float16);
    EXPECT_EQ(errorOf([&] { Arrays::extractEncoderStep(integers, 0); }),
              prefix + "Encoder output must hold Float32 or Float16 values, got Int32");
    EXPECT_EQ(errorOf([&] { Arrays::argmax(integers); }),
              prefix + "Logits must hold Float32 or Float16 values, got Int32");
    // The array has steps 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(errorOf([&] { Arrays::extractEncoderStep(dense, 4); }), prefix + "Encoder output has no time step 4");
    EXPECT_EQ(errorOf([&] { Arrays::extractEncoderProjStep(dense, -1); }),
              prefix + "Encoder projection has no time step -1");
    EXPECT_NE(errorOf([&] { Arrays::fillEncoderStep(small, dense, 0); }).find("Encoder step buffer cannot take 3"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { Arrays::fillEncoderStep(halfBuffer, dense, 0); }).find("buffer cannot take"),
              std::string::npos);
    // An empty array has no largest element, so the call must fail rather than return an index.
    EXPECT_EQ(errorOf([&] { Arrays::argmax(MLMultiArray({0}, MLMultiArrayDataType::float32)); }),
              prefix + "Logits are empty");
}

} // namespace
} // namespace sonvale
