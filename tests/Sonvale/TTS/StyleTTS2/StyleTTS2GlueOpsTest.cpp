/*
 * Checks the array arithmetic between the StyleTTS2 stages. Duration logits become frame counts
 * per token, the counts become a token-by-frame matrix of ones and zeros, and multiplying features
 * by that matrix stretches them from tokens to frames. A transpose, a one-frame shift and a style
 * blend complete the set, working on flat row-major vectors. Sizes that do not fit are expected to
 * throw a StyleTTS2Error with the code invalidTensorShape.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <random>

namespace sonvale {
namespace {
namespace styletts2_glue_ops_test {

namespace ml = platform::ml;
using Floats = std::vector<float>;
using Frames = std::vector<std::int64_t>;

ml::MLMultiArray logitsOf(const Floats &values, std::vector<std::int64_t> shape) {
    return StyleTTS2MultiArray::makeFloat32(values, shape);
}

StyleTTS2ErrorCode errorKind(const std::function<void()> &body) {
    try {
        body();
    } catch (const StyleTTS2Error &error) {
        return error.kind();
    }
    // Stands for "nothing was thrown". The tests expect invalidTensorShape, so a missing error
    // shows up as a mismatch; other exception types escape.
    return StyleTTS2ErrorCode::notInitialized;
}

// A token's duration is the sum of the logistic values along the last axis, rounded, with one
// frame as the minimum.
TEST(StyleTTS2GlueOps, DurationsRoundHalvesUpAndNeverFallBelowOneFrame) {
    const float half = -std::log(3.0F); // logistic 0.25: two of them sum to 0.5
    struct Case {
        Floats logits;
        std::vector<std::int64_t> shape;
        Frames durations;
    };
    // Six zeros over three tokens give 0.5 + 0.5 = 1 frame each, and logits of -20 sum to nearly 0
    // and are raised to 1. The 2.5 in the fourth row tells rounding up from rounding to even,
    // which would give 2. No tokens give an empty result, not an error.
    const Case cases[] = {
        {Floats(6, 0.0F), {1, 3, 2}, {1, 1, 1}},
        {Floats(6, -20.0F), {1, 3, 2}, {1, 1, 1}},
        {{20, 20, 20, 20, 20, -20}, {1, 2, 3}, {3, 2}},
        {{0, 0, 0, 0, 0, half, half, -30, -30, -30}, {1, 2, 5}, {3, 1}}, // 2.5 -> 3, 0.5 -> 1
        {{}, {1, 0, 4}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StyleTTS2GlueOps::roundDurations(logitsOf(c.logits, c.shape)), c.durations);
}

TEST(StyleTTS2GlueOps, DurationsHonourStridesAndRejectOtherRanks) {
    // Logits of [1, 2, 2] in a padded layout: element (0, i, j) lives at i * 4 + j.
    ml::MLMultiArray strided({1, 2, 2}, ml::MLMultiArrayDataType::float32, {8, 4, 1});
    // The 99s fill the padding. Honouring the strides, the rows are (20, 20) and (-20, 20), so 2
    // and 1; reading the buffer as contiguous would take (99, 99) as the second row and give 2.
    const float values[] = {20, 20, 99, 99, -20, 20, 99, 99};
    std::copy(std::begin(values), std::end(values), strided.data<float>());
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(strided), (Frames{2, 1}));

    EXPECT_EQ(testing::errorOf([] {
                  StyleTTS2GlueOps::roundDurations(logitsOf(Floats(5), {1, 5}));
              }),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 5]");
    // A first axis of 0 is refused although the empty data matches the element count of the shape.
    EXPECT_EQ(errorKind([] {
                  StyleTTS2GlueOps::roundDurations(logitsOf({}, {0, 3, 2}));
              }),
              StyleTTS2ErrorCode::invalidTensorShape);
}

TEST(StyleTTS2GlueOps, AlignmentGivesEachFrameToOneToken) {
    // The matrix has 3 rows and 5 columns: token 0 owns frames 0 and 1, token 1 owns none and its
    // row stays zero, token 2 owns frames 2 to 4. No column holds more than one 1.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(Frames{2, 0, 3});
    EXPECT_EQ(alignment.totalFrames, 5);
    EXPECT_EQ(alignment.matrix, (Floats{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(StyleTTS2GlueOps::buildAlignmentMatrix(Frames{}).totalFrames, 0);
    // The total would still be 4, so the negative count has to be caught by looking at each entry.
    EXPECT_EQ(errorKind([] {
                  StyleTTS2GlueOps::buildAlignmentMatrix(Frames{2, -1, 3});
              }),
              StyleTTS2ErrorCode::invalidTensorShape);
}

TEST(StyleTTS2GlueOps, AlignedProductRepeatsFeaturesAlongTheirFrames) {
    // Two channels over tokens a, b, c with 2, 0 and 3 frames.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(Frames{2, 0, 3});
    const Floats features{1, 2, 3, 10, 20, 30};
    // In the first channel 1 appears twice, 2 is dropped with its zero frames and 3 appears three
    // times; the second channel follows the same pattern.
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, 5),
              (Floats{1, 1, 3, 3, 3, 10, 10, 30, 30, 30}));
}

TEST(StyleTTS2GlueOps, ProductAndTransposeAgreeWithNaiveLoopsOnRandomSizes) {
    std::mt19937 random(97);
    // The range includes single rows and columns and lengths that leave a remainder when a loop
    // works in blocks.
    std::uniform_int_distribution<int> size(1, 70);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    for (int round = 0; round < 20; ++round) {
        const std::int64_t channels = size(random), tokens = size(random), frames = size(random);
        Floats features(static_cast<std::size_t>(channels * tokens)),
            weights(static_cast<std::size_t>(tokens * frames));
        for (float &v : features)
            v = value(random);
        for (float &v : weights)
            v = value(random);
        // These weights are arbitrary, not zeros and ones, so a shortcut that only copied features
        // would fail.
        const Floats product = StyleTTS2GlueOps::matmulAligned(features, channels, tokens, weights, frames);
        ASSERT_EQ(product.size(), static_cast<std::size_t>(channels * frames));
        for (std::int64_t c = 0; c < channels; ++c)
            for (std::int64_t f = 0; f < frames; ++f) {
                // The reference sum runs in double; the tolerance covers float rounding over at
                // most 70 terms, each no larger than 1.
                double sum = 0;
                for (std::int64_t n = 0; n < tokens; ++n)
                    sum += double(features[c * tokens + n]) * weights[n * frames + f];
                ASSERT_NEAR(product[c * frames + f], sum, 1e-4) << channels << "x" << tokens << "x" << frames;
            }
        // A transpose only moves values, so its elements are compared exactly.
        const Floats transposed = StyleTTS2GlueOps::transposeLast2D(features, channels, tokens);
        for (std::int64_t r = 0; r < channels; ++r)
            for (std::int64_t c = 0; c < tokens; ++c)
                ASSERT_EQ(transposed[c * channels + r], features[r * tokens + c]);
    }
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(Floats{1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 4, 2, 5, 3, 6}));
}

TEST(StyleTTS2GlueOps, ShiftRepeatsTheFirstFrameAndDropsTheLast) {
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{1, 2, 3}, 1, 3), (Floats{1, 1, 2}));
    // Each channel shifts by itself: the second row starts with its own 4 twice, not with the 3
    // that ends the first row.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 1, 2, 4, 4, 5}));
    // With one frame per channel, the repeated first frame takes the place of the dropped one and
    // nothing changes.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{7, 8}, 2, 1), (Floats{7, 8}));
    EXPECT_TRUE(StyleTTS2GlueOps::hifiganShift(Floats{}, 0, 0).empty());
}

TEST(StyleTTS2GlueOps, BlendWeighsPredictedAgainstReferenceHalves) {
    // Ones against zeros make each blended value equal to the weight of the prediction: 0.3 in the
    // first half and 0.7 in the second.
    Floats predicted(256, 1.0F), reference(256, 0.0F);
    auto blended = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.3F, 0.7F);
    EXPECT_EQ(blended.ref128, Floats(128, 0.3F));
    EXPECT_EQ(blended.s128, Floats(128, 0.7F));
    // alpha 1 keeps the predicted acoustic half, beta 0 the reference prosodic half.
    for (std::size_t i = 0; i < 256; ++i) {
        predicted[i] = static_cast<float>(i);
        reference[i] = -static_cast<float>(i);
    }
    blended = StyleTTS2GlueOps::blendStyle(predicted, reference, 1.0F, 0.0F);
    EXPECT_EQ(blended.ref128[5], 5.0F);
    // Element 5 of the second half is element 128 + 5 = 133 of the full vector.
    EXPECT_EQ(blended.s128[5], -133.0F);
}

TEST(StyleTTS2GlueOps, MalformedStageOutputsAreReportedNotRead) {
    const Floats six(6, 1.0F);
    // Comparing products is not enough: -2 times -3 is 6 and would match the six features. A shift
    // over two channels with no frames is refused too, although its product of 0 matches the empty
    // data, while zero channels and zero frames are accepted in the shift test.
    const std::function<void()> broken[] = {
        [&] { StyleTTS2GlueOps::matmulAligned(six, 2, 4, six, 1); },    // features hold 6, not 8
        [&] { StyleTTS2GlueOps::matmulAligned(six, 2, 3, six, 3); },    // alignment holds 6, not 9
        [&] { StyleTTS2GlueOps::matmulAligned(six, -2, -3, six, -1); }, // negative sizes
        [&] { StyleTTS2GlueOps::transposeLast2D(six, 4, 2); },
        [&] { StyleTTS2GlueOps::hifiganShift(six, 4, 2); },
        [&] { StyleTTS2GlueOps::hifiganShift(Floats{}, 2, 0); },
        [&] { StyleTTS2GlueOps::blendStyle(Floats(255), Floats(256), 0.3F, 0.7F); },
        [&] { StyleTTS2GlueOps::blendStyle(Floats(256), Floats(512), 0.3F, 0.7F); },
        [&] {
            StyleTTS2MultiArray::makeFloat32(six, {2, 2});
        },
        [&] {
            // The product of -1 and -2 is 2, which equals the number of values, so the signs need
            // a check of their own.
            StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>(2), {-1, -2});
        },
    };
    // The index is printed on failure because the lambdas have no names.
    for (std::size_t i = 0; i < std::size(broken); ++i)
        EXPECT_EQ(errorKind(broken[i]), StyleTTS2ErrorCode::invalidTensorShape) << i;
}

TEST(StyleTTS2MultiArray, MakesAndExtractsEveryElementType) {
    // An empty shape describes a scalar, which holds exactly one value; two values for it are
    // refused below.
    const auto scalar = StyleTTS2MultiArray::makeFloat32(Floats{4.5F}, {});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(scalar), Floats{4.5F});
    EXPECT_EQ(errorKind([] {
                  StyleTTS2MultiArray::makeFloat32(Floats{1, 2}, {});
              }),
              StyleTTS2ErrorCode::invalidTensorShape);

    const auto ids = StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{0, 43, -7}, {1, 3});
    EXPECT_EQ(ids.dataType(), ml::MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(ids), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(ids), (Floats{0, 43, -7}));

    ml::MLMultiArray wide({3}, ml::MLMultiArrayDataType::float64);
    wide.data<double>()[0] = 0.1;
    wide.data<double>()[1] = -2.5;
    // Beyond the range of float: extraction yields infinity and raises no error.
    wide.data<double>()[2] = 1e300;
    const Floats narrowed = StyleTTS2MultiArray::extractFloats(wide);
    EXPECT_EQ(narrowed[0], 0.1F);
    EXPECT_EQ(narrowed[1], -2.5F);
    EXPECT_TRUE(std::isinf(narrowed[2]));

    ml::MLMultiArray half({2}, ml::MLMultiArrayDataType::float16);
    // Both values have exact half-precision forms, so the round trip can be compared for equality.
    half.assignFloats(Floats{0.5F, -3.0F});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), (Floats{0.5F, -3.0F}));
}

} // namespace styletts2_glue_ops_test
} // namespace
} // namespace sonvale
