/*
 * Checks how model arrays are flattened into dense floats and how flat key and value caches are
 * split over the per-layer buffers of a model state. Arrays with hand-picked strides and element
 * types steer the helpers through padding, conversion and refusal. The refusal tests then read the
 * state back, since an error must leave its buffers untouched.
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/ml/MLState.hpp"
#include "support/ErrorText.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::errorOf;
using testing::ScriptedModel;

TEST(ChatterboxMLSupportTest, ReadsPaddedRowsAndHalfPrecisionInShapeOrder) {
    // Storage offsets 0, 1, 2 and 4, 5, 6 hold the values; offset 3 is padding.
    MLMultiArray padded({2, 3}, MLMultiArrayDataType::float32, {4, 1});
    // Offset 3 receives 30, so a read that ignored the stride would show it. Element (1, 0) lies
    // at 1 * 4 + 0 = 4 and holds 40.
    for (int k = 0; k < 7; ++k)
        padded.data<float>()[k] = static_cast<float>(10 * k);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(padded), (std::vector<float>{0, 10, 20, 40, 50, 60}));

    const std::vector<float> values{0.5F, -2.0F, 65504.0F, 1e-7F, 3.0F, 0.0F};
    const auto single = ChatterboxMLSupport::floatBuffer(testing::arrayOf({3, 2}, values));
    // Half precision cannot hold 1e-7: the nearest step is about 1.19e-7. The result is therefore
    // not compared with the input but with itself after another round trip, which must change
    // nothing. 65504 is the largest finite half and has to survive exactly.
    const auto half = ChatterboxMLSupport::floatBuffer(testing::arrayOf({3, 2}, single, MLMultiArrayDataType::float16));
    EXPECT_EQ(half, ChatterboxMLSupport::floatBuffer(testing::arrayOf({3, 2}, half)));
    EXPECT_EQ(half[2], 65504.0F);

    // Three dimensions with padding on the middle one, read from a half-precision array.
    const auto strided =
        ScriptedModel::strided({2, 2, 2}, {8, 3, 1}, {1, 2, 3, 4, 5, 6, 7, 8}, MLMultiArrayDataType::float16);
    // The offsets read are 0, 1, 3, 4, 8, 9, 11 and 12. Element (1, 0, 1), for example, lies at 8
    // + 0 + 1 = 9 and holds 6.
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(strided), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ChatterboxMLSupportTest, RefusesTransposedArraysAndOtherElementTypes) {
    // Neighbours within a row lie two slots apart here, so a row is not one contiguous run, and
    // the array is refused rather than gathered value by value.
    const MLMultiArray transposed({2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(errorOf([&] { ChatterboxMLSupport::floatBuffer(transposed); }),
              "Chatterbox synthesis failed: innermost stride [1, 2] unsupported");
    const MLMultiArray integers({4}, MLMultiArrayDataType::int32);
    EXPECT_EQ(errorOf([&] { ChatterboxMLSupport::floatBuffer(integers); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
}

// Builds a state with one flat key buffer and one flat value buffer per layer, named by layer
// index. The tests vary the type, the size or the number of layers to make exactly one requirement
// of seedState fail.
std::shared_ptr<platform::ml::MLState> cacheState(MLMultiArrayDataType type, std::int64_t elements,
                                                  std::int64_t layers = 2) {
    std::map<std::string, MLMultiArray> buffers;
    for (std::int64_t l = 0; l < layers; ++l)
        for (const char *name : {"kv_k_", "kv_v_"})
            buffers.emplace(name + std::to_string(l), MLMultiArray({elements}, type));
    return std::make_shared<platform::ml::MLState>(std::move(buffers));
}

// Copies the values out inside the callback, so nothing refers to the state's array after the call
// returns.
std::vector<float> buffer(platform::ml::MLState &state, const std::string &name) {
    std::vector<float> values;
    state.withMultiArray(name, [&](MLMultiArray &array) { values = array.toFloats(); });
    return values;
}

TEST(ChatterboxMLSupportTest, SeedsEachLayersBlockAsHalfPrecision) {
    // Two layers of four values use the first eight; the ninth, 99, must not reach a buffer. Layer
    // 1 starts at index 1 * 4, so it receives 5 to 8.
    const std::vector<float> keys{1, 2, 3, 4, 5, 6, 7, 8, 99};
    const std::vector<float> values{-1, -2, -3, -4, -5, -6, -7, -8, 99};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        // Each buffer has room for five values while a block has four, so the last slot staying 0
        // shows that a copy stops at its block's end.
        const auto state = cacheState(MLMultiArrayDataType::float16, 5);
        // Keys arrive padded (strides [6, 1]) to take the converting path; values dense.
        const auto paddedKeys = ScriptedModel::strided({3, 3}, {6, 1}, keys, type);
        ChatterboxMLSupport::seedState(*state, paddedKeys, testing::arrayOf({9}, values, type), 2, 4);
        EXPECT_EQ(buffer(*state, "kv_k_0"), (std::vector<float>{1, 2, 3, 4, 0}));
        EXPECT_EQ(buffer(*state, "kv_k_1"), (std::vector<float>{5, 6, 7, 8, 0}));
        EXPECT_EQ(buffer(*state, "kv_v_1"), (std::vector<float>{-5, -6, -7, -8, 0}));
    }
    // Rounded to nearest on the way into half precision.
    const auto state = cacheState(MLMultiArrayDataType::float16, 1, 1);
    // Halves just above 1 are about 0.00098 apart, so 1.0004 falls back to 1. 2049 lies midway
    // between 2048 and 2050, and the tie goes to the even neighbour, 2048.
    ChatterboxMLSupport::seedState(*state, testing::arrayOf({1}, {1.0004F}), testing::arrayOf({1}, {2049.0F}), 1, 1);
    EXPECT_EQ(buffer(*state, "kv_k_0")[0], 1.0F);
    EXPECT_EQ(buffer(*state, "kv_v_0")[0], 2048.0F);
}

TEST(ChatterboxMLSupportTest, RefusesShortCachesAndUnfitBuffersBeforeWriting) {
    const auto full = testing::arrayOf({8}, {1, 2, 3, 4, 5, 6, 7, 8});
    const auto shortCache = testing::arrayOf({7}, {1, 2, 3, 4, 5, 6, 7});
    const auto state = cacheState(MLMultiArrayDataType::float16, 4);
    // The keys are long enough and only the values are short, so an untouched kv_k_0 shows that
    // both lengths are checked before the first copy.
    EXPECT_EQ(errorOf([&] { ChatterboxMLSupport::seedState(*state, full, shortCache, 2, 4); }),
              "Chatterbox synthesis failed: kv_v holds 7 values, expected at least 8");
    EXPECT_EQ(buffer(*state, "kv_k_0"), (std::vector<float>{0, 0, 0, 0}));

    // Four Float32 values have more than enough bytes for four halves; the element type alone is
    // the reason for the refusal.
    const auto singles = cacheState(MLMultiArrayDataType::float32, 4);
    EXPECT_EQ(errorOf([&] { ChatterboxMLSupport::seedState(*singles, full, full, 2, 4); }),
              "Chatterbox synthesis failed: state buffer kv_k_0 (Float32, 4 values) cannot hold 4 float16 values");
    const auto small = cacheState(MLMultiArrayDataType::float16, 3);
    EXPECT_NE(errorOf([&] { ChatterboxMLSupport::seedState(*small, full, full, 2, 4); }).find("kv_k_0 (Float16, 3"),
              std::string::npos);
    EXPECT_EQ(buffer(*small, "kv_k_0"), (std::vector<float>{0, 0, 0}));
    // A missing layer buffer is the runtime's own error, raised before anything is written.
    const auto oneLayer = cacheState(MLMultiArrayDataType::float16, 4, 1);
    // Layer 0 is present and fits. Its buffer staying zero means that the buffers of both layers
    // are looked up before layer 0 is written.
    EXPECT_THROW(ChatterboxMLSupport::seedState(*oneLayer, full, full, 2, 4), platform::ml::MLModelError);
    EXPECT_EQ(buffer(*oneLayer, "kv_k_0"), (std::vector<float>{0, 0, 0, 0}));
}

} // namespace
} // namespace sonvale
