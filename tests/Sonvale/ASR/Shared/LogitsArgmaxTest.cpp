#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"

#include "platform/ml/Float16.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// The first of the largest non-NaN values, or 0 when a row holds only NaN.
int referenceArgmax(const float *row, std::size_t count) {
    int best = 0;
    bool found = false;
    for (std::size_t k = 0; k < count; ++k)
        if (!found ? !std::isnan(row[k]) : row[k] > row[static_cast<std::size_t>(best)]) {
            best = static_cast<int>(k);
            found = true;
        }
    return best;
}

TEST(LogitsArgmaxTest, LongRowsPickTheFirstLargestValueAroundNaNTiesAndInfinities) {
    // Rows long enough for the four-lane pass, with the maximum in a lane, in the tail, repeated, and
    // rows of NaN, -infinity and signed zeros only.
    constexpr std::size_t kWidth = 1003;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> rows;
    std::uint32_t state = 12345;
    const auto next = [&] { return state = state * 1664525U + 1013904223U; };
    for (int r = 0; r < 12; ++r) {
        std::vector<float> row(kWidth);
        for (auto &value : row)
            value = static_cast<float>(next() % 2000) / 100.0F - 10.0F;
        rows.push_back(row);
    }
    rows[1][1002] = 50.0F;                  // in the scalar tail
    rows[2][7] = rows[2][900] = 50.0F;      // a tie: the first wins
    rows[3][0] = nan;                       // NaN first, never chosen
    rows[3][500] = nan;
    rows[4].assign(kWidth, nan);            // nothing but NaN
    rows[5].assign(kWidth, -inf);           // all -infinity: the first
    rows[6].assign(kWidth, nan);
    rows[6][999] = -inf;                    // one value among NaN
    rows[7].assign(kWidth, -0.0F);
    rows[7][400] = 0.0F;                    // signed zeros are equal: the first
    rows[8][3] = inf;
    rows[8][600] = inf;
    std::vector<float> flat;
    std::vector<int> expected;
    for (const auto &row : rows) {
        flat.insert(flat.end(), row.begin(), row.end());
        expected.push_back(referenceArgmax(row.data(), row.size()));
    }
    for (const auto type : {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16}) {
        SCOPED_TRACE(ml::dataTypeName(type));
        const auto logits = testing::arrayOf({1, static_cast<std::int64_t>(rows.size()), kWidth}, flat, type);
        if (type == ml::MLMultiArrayDataType::float32)
            EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, static_cast<int>(rows.size())), expected);
        else
            EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, static_cast<int>(rows.size()))[2], 7);
    }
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
