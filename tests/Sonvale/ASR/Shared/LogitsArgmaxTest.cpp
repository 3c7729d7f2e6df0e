#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"

#include "platform/ml/Float16.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sonvale {
namespace {

namespace ml = platform::ml;
using testing::ScriptedModel;

// Three frames of four tokens: a tie, a plain maximum, a NaN before the maximum.
const std::vector<float> kLogits{0.5F,
                                 2.0F,
                                 2.0F,
                                 -1.0F, //
                                 -3.0F,
                                 -2.0F,
                                 -0.25F,
                                 -1.0F, //
                                 std::numeric_limits<float>::quiet_NaN(),
                                 0.0F,
                                 0.75F,
                                 0.5F};

TEST(LogitsArgmaxTest, FirstMaximumPerFrameInEveryElementType) {
    for (const auto type :
         {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16, ml::MLMultiArrayDataType::float64}) {
        SCOPED_TRACE(ml::dataTypeName(type));
        const auto logits = testing::arrayOf({1, 3, 4}, kLogits, type);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 3), (std::vector<int>{1, 2, 2}));
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 2), (std::vector<int>{1, 2}));
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 9), (std::vector<int>{1, 2, 2})); // held at the frames
        EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(logits, 0).empty());
    }
    const auto ints = testing::arrayOf({1, 2, 3}, {1, 7, 3, 9, 2, 9}, ml::MLMultiArrayDataType::int32);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(ints, 2), (std::vector<int>{1, 0}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(testing::arrayOf({1, 4}, {1, 2, 3, 4}), 1).empty());
}

TEST(LogitsArgmaxTest, PaddingBetweenRowsIsNeverChosen) {
    for (const auto type : {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16}) {
        SCOPED_TRACE(ml::dataTypeName(type));
        // Rows of four tokens six elements apart; the padding holds a decoy larger than every token.
        const auto padded = ScriptedModel::strided({1, 3, 4}, {18, 6, 1}, kLogits, type);
        for (std::int64_t row = 0; row < 3; ++row)
            for (std::int64_t pad = 4; pad < 6; ++pad) {
                if (type == ml::MLMultiArrayDataType::float32)
                    padded.data<float>()[row * 6 + pad] = 99.0F;
                else
                    padded.data<std::uint16_t>()[row * 6 + pad] = ml::floatToHalf(99.0F);
            }
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(padded, 3), (std::vector<int>{1, 2, 2}));
    }
}

} // namespace
} // namespace sonvale
