/*
 * Checks the convolution, transposed convolution and pooling operators against slow, direct
 * computations of the same result. Table rows describe a geometry twice, as operands for the
 * operator and as numbers worked out by hand for the reference, so a wrong reading of padding,
 * stride or rounding makes the two disagree. The loops turn a row into dimensions, draw input
 * values, run one operator through runOp and compare the flat output with expectClose. Two further
 * tests cover rounding to half precision and the refusal of operands that do not fit.
 */
#include "NaiveReference.hpp"
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using reference::Conv2d;
using testing::expectClose;
using testing::randomValues;
using testing::runOp;
using Operands = std::vector<std::pair<std::string, Value>>;

// One row of the convolution table. The operands hold just what is special to the row; the loop
// adds x, weight and bias. In a 1-D row the height, kernel height, vertical stride and vertical
// dilation are 1 and the vertical padding is 0, so the 2-D reference can compute it unchanged.
struct ConvCase {
    std::string label;
    bool oneDimensional;
    // Filled by position: batch, input channels, height, width, output channels, kernel height and
    // width, groups, stride (h, w), dilation (h, w), then padding top, bottom, left, right. Rows
    // that end after the kernel size take the defaults for the rest.
    Conv2d shape; // with the padding the operands should produce, worked out by hand
    Operands operands;
};

// The 1-D form drops h, so h must be 1 there: the element counts in the tests still multiply by
// the height, and another value would produce more data than the dimensions describe.
Dims spatialDims(bool oneD, std::int64_t h, std::int64_t w) {
    return oneD ? Dims{w} : Dims{h, w};
}

// The meaning of a and b depends on the tensor: batch and channels for inputs and outputs, but the
// two channel counts for weights. For example, (2, 3) with a spatial part of {17} gives {2, 3,
// 17}.
Dims withChannels(std::int64_t a, std::int64_t b, const Dims &spatial) {
    Dims dims{a, b};
    dims.insert(dims.end(), spatial.begin(), spatial.end());
    return dims;
}

TEST(ConvolutionOps, ConvMatchesTheDirectSumForEveryPaddingStrideAndGrouping) {
    // The padding in a new row has to be calculated separately from the operator, or the row
    // proves nothing about pad_type. For "same" with kernel 9 and stride 1 the total is 9 − 1 = 8,
    // hence (4, 4) in the depthwise row.
    const ConvCase cases[] = {
        {"1-D valid", true, {1, 2, 1, 8, 3, 1, 3}, {{"pad_type", str("valid")}}},
        {"1-D custom, stride 2, dilation 2",
         true,
         {2, 3, 1, 11, 4, 1, 3, 1, 1, 2, 1, 2, 0, 0, 2, 1},
         {{"pad_type", str("custom")}, {"pad", ints({2, 1})}, {"strides", ints({2})}, {"dilations", ints({2})}}},
        // i=10, k=4, s=3: total = 3·ceil(10/3) − 10 + 4 − 3 = 3, odd element after for "same"...
        {"1-D same, stride 3", true, {1, 2, 1, 10, 2, 1, 4, 1, 1, 3, 1, 1, 0, 0, 1, 2},
         {{"pad_type", str("same")}, {"strides", ints({3})}}},
        // ...and before for "same_lower".
        {"1-D same_lower, stride 3", true, {1, 2, 1, 10, 2, 1, 4, 1, 1, 3, 1, 1, 0, 0, 2, 1},
         {{"pad_type", str("same_lower")}, {"strides", ints({3})}}},
        // A stride larger than the kernel needs no padding at all: max(0, 2·3 − 6 + 1 − 2) = 0.
        {"1-D same, stride beyond kernel", true, {1, 1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 0, 0, 0, 0},
         {{"pad_type", str("same")}, {"strides", ints({2})}}},
        {"1-D depthwise k9 same, channel multiplier 2", true, {1, 4, 1, 20, 8, 1, 9, 4, 1, 1, 1, 1, 0, 0, 4, 4},
         {{"pad_type", str("same")}, {"groups", i32(4)}}},
        {"1-D depthwise stride 2 dilation 3", true, {2, 3, 1, 17, 3, 1, 3, 3, 1, 2, 1, 3, 0, 0, 3, 3},
         {{"pad_type", str("custom")}, {"pad", ints({3, 3})}, {"strides", ints({2})}, {"dilations", ints({3})},
          {"groups", i32(3)}}},
        // h: total = 2·3 − 5 + 3 − 2 = 2 → (1, 1); w: total = 1·6 − 6 + 2 − 1 = 1 → (0, 1).
        {"2-D same, groups 2, stride (2, 1)", false, {1, 4, 5, 6, 6, 3, 2, 2, 2, 1, 1, 1, 1, 1, 0, 1},
         {{"pad_type", str("same")}, {"strides", ints({2, 1})}, {"groups", i32(2)}}},
        {"2-D 3x3 stride 2 custom pads", false, {1, 3, 7, 9, 4, 3, 3, 1, 2, 2, 1, 1, 1, 0, 2, 1},
         {{"pad_type", str("custom")}, {"pad", ints({1, 0, 2, 1})}, {"strides", ints({2, 2})}}},
        {"2-D pointwise", false, {2, 5, 3, 4, 6, 1, 1}, {{"pad_type", str("valid")}}},
        {"2-D stride 1, dilation (1, 2), uneven pads, groups 2", false, {2, 4, 5, 7, 6, 3, 3, 2, 1, 1, 1, 2, 1, 2, 0, 3},
         {{"pad_type", str("custom")}, {"pad", ints({1, 2, 0, 3})}, {"dilations", ints({1, 2})}, {"groups", i32(2)}}},
        {"2-D same 3x3", false, {1, 3, 4, 5, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {{"pad_type", str("same")}}},
        // Large enough to be split over threads, each taking several parts that start and end mid-line.
        {"2-D same 3x3, 64 channels", false, {1, 64, 23, 41, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {{"pad_type", str("same")}}},
        {"1-D long, 128 channels, stride 2", true, {1, 128, 1, 1500, 16, 1, 3, 1, 1, 2, 1, 1, 0, 0, 1, 1},
         {{"pad_type", str("custom")}, {"pad", ints({1, 1})}, {"strides", ints({2})}}},
        // 3 × 3 with enough channels for the Winograd form: odd sizes leave half blocks at the edges.
        {"2-D same 3x3, 16 channels, odd sizes", false, {1, 16, 9, 13, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {{"pad_type", str("same")}}},
        {"2-D valid 3x3, 24 to 20 channels, batch 2", false, {2, 24, 10, 7, 20, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0},
         {{"pad_type", str("valid")}}},
        {"2-D 3x3 uneven pads, 16 channels", false, {1, 16, 6, 11, 17, 3, 3, 1, 1, 1, 1, 1, 2, 0, 1, 3},
         {{"pad_type", str("custom")}, {"pad", ints({2, 0, 1, 3})}}},
        {"2-D same 3x3, 32 channels over threads", false, {1, 32, 41, 67, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {{"pad_type", str("same")}}},
        // Three images of more blocks than one thread's batch: the pool's tasks start and end inside images.
        {"2-D same 3x3, 32 channels, three images", false, {3, 32, 47, 50, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {{"pad_type", str("same")}}},
    };
    for (const ConvCase &c : cases) {
        const Conv2d &s = c.shape;
        const Dims xDims = withChannels(s.batch, s.inChannels, spatialDims(c.oneDimensional, s.height, s.width));
        // A convolution weight is laid out as output channels, input channels per group, kernel.
        // The depthwise row with 4 inputs, 8 outputs and 4 groups gets {8, 1, 9}, so groups must
        // divide the input channels.
        const Dims wDims = withChannels(s.outChannels, s.inChannels / s.groups,
                                        spatialDims(c.oneDimensional, s.kernelHeight, s.kernelWidth));
        // The size follows from the hand-made padding. For width 11, pads 2 and 1, kernel 3,
        // dilation 2 and stride 2, the kernel spans 5 and there are (14 − 5) / 2 + 1 = 5
        // positions, rounding down.
        const Dims outDims = withChannels(s.batch, s.outChannels, spatialDims(c.oneDimensional, s.outHeight(), s.outWidth()));
        const auto x = randomValues(static_cast<std::size_t>(s.batch * s.inChannels * s.height * s.width), 1);
        // Evaluated from left to right, so the product of the channels is divided by groups: 8 · 4
        // / 4 · 1 · 9 = 72 values for the k9 depthwise row, matching wDims.
        const auto w = randomValues(static_cast<std::size_t>(s.outChannels * s.inChannels / s.groups * s.kernelHeight * s.kernelWidth), 2);
        const auto b = randomValues(static_cast<std::size_t>(s.outChannels), 3);
        Operands operands{{"x", ref("x")}, {"weight", ref("w")}, {"bias", ref("b")}};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        const auto out = runOp("conv",
                               {{"x", DType::fp32, xDims, x}, {"w", DType::fp32, wDims, w},
                                {"b", DType::fp32, {s.outChannels}, b}},
                               operands, {{"y", DType::fp32, outDims}});
        // The shape needs its own check because the values are compared as a flat list, which
        // would look the same for another shape with as many elements.
        EXPECT_EQ(out[0].shape, outDims) << c.label;
        expectClose(out[0].values, reference::conv2d(s, x, w, b), c.label);
    }
}

// Here height and width in the shape are those of the operator's input, which is usually smaller
// than its output: every input element spreads a scaled copy of the kernel over the output, and
// overlapping copies add up.
TEST(ConvolutionOps, ConvTransposeMatchesTheScatterDefinition) {
    struct Case {
        std::string label;
        bool oneDimensional;
        Conv2d shape;
        // Given in each row because the shape does not settle them: with output_shape, the same
        // strides and pads can lead to 5 × 7 or to 6 × 8.
        std::int64_t outHeight, outWidth;
        Operands operands;
    };
    // In the dilation row a kernel of 2 spans 3 elements, so 3 inputs at stride 1 reach (3 − 1) ·
    // 1 + 3 = 5 outputs along each axis.
    const Case cases[] = {
        // (7 − 1)·2 + 4 − 1 − 1 = 14
        {"1-D stride 2 custom pads", true, {1, 3, 1, 7, 2, 1, 4, 1, 1, 2, 1, 1, 0, 0, 1, 1}, 1, 14,
         {{"pad_type", str("custom")}, {"pad", ints({1, 1})}, {"strides", ints({2})}}},
        // "same" gives input × stride = 15; full = 4·3 + 5 = 17, the two extra split (1, 1).
        {"1-D same stride 3", true, {1, 2, 1, 5, 2, 1, 5, 1, 1, 3, 1, 1, 0, 0, 1, 1}, 1, 15,
         {{"pad_type", str("same")}, {"strides", ints({3})}}},
                // Pads of 1 would give 5 × 7; output_shape asks for one more row and column.
        {"2-D groups 2 with output_shape", false, {1, 4, 3, 4, 6, 3, 3, 2, 2, 2, 1, 1, 1, 1, 1, 1}, 6, 8,
         {{"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}, {"strides", ints({2, 2})},
          {"groups", i32(2)}, {"output_shape", ints({1, 6, 6, 8})}}},
        {"2-D dilation 2 valid", false, {2, 2, 3, 3, 3, 2, 2, 1, 1, 1, 2, 2, 0, 0, 0, 0}, 5, 5,
         {{"pad_type", str("valid")}, {"dilations", ints({2, 2})}}},
        // Long enough that the output channels are shared among several tasks: (5000 − 1)·4 + 4 = 20000.
        {"1-D upsampling by 4, channels in several tasks", true, {2, 3, 1, 5000, 8, 1, 4, 1, 1, 4, 1, 1, 0, 0, 0, 0},
         1, 20000, {{"pad_type", str("valid")}, {"strides", ints({4})}}},
    };
    for (const Case &c : cases) {
        const Conv2d &s = c.shape;
        const Dims xDims = withChannels(s.batch, s.inChannels, spatialDims(c.oneDimensional, s.height, s.width));
        // The channel axes are swapped compared with conv: input channels come first, then output
        // channels per group. The row with 4 inputs, 6 outputs and 2 groups gets {4, 3, 3, 3}.
        const Dims wDims = withChannels(s.inChannels, s.outChannels / s.groups,
                                        spatialDims(c.oneDimensional, s.kernelHeight, s.kernelWidth));
        const Dims outDims = withChannels(s.batch, s.outChannels, spatialDims(c.oneDimensional, c.outHeight, c.outWidth));
        const auto x = randomValues(static_cast<std::size_t>(s.batch * s.inChannels * s.height * s.width), 4);
        const auto w = randomValues(static_cast<std::size_t>(s.inChannels * s.outChannels / s.groups * s.kernelHeight * s.kernelWidth), 5);
        const auto b = randomValues(static_cast<std::size_t>(s.outChannels), 6);
        Operands operands{{"x", ref("x")}, {"weight", ref("w")}, {"bias", ref("b")}};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        // A recycled output buffer holds a previous tensor's values: the result must not depend on them.
        FloatBufferCache::shared().give(
            std::vector<float>(static_cast<std::size_t>(s.batch * s.outChannels * c.outHeight * c.outWidth), 7.0f));
        // Must run after the buffer of sevens is handed to the cache. That buffer has exactly the
        // output's element count, so if it is reused and added into without being cleared, the
        // results are off by 7.
        const auto out = runOp("conv_transpose",
                               {{"x", DType::fp32, xDims, x}, {"w", DType::fp32, wDims, w},
                                {"b", DType::fp32, {s.outChannels}, b}},
                               operands, {{"y", DType::fp32, outDims}});
        expectClose(out[0].values, reference::convTranspose2d(s, c.outHeight, c.outWidth, x, w, b), c.label);
    }
}

// Binary16 keeps 10 fraction bits, so its next value above 1 is 1 + 2⁻¹⁰. Both inputs are exact in
// that format and a float holds their sum exactly, which leaves the storing of the output as the
// step that rounds.
TEST(ConvolutionOps, Fp16ConvolutionStoresRoundedValues) {
    // 1 + 2⁻¹² is not a binary16 value: the sum must come back rounded to 1.
    const auto out = runOp("conv",
                           {{"x", DType::fp16, {1, 1, 2}, {1.0f, 0.000244140625f}},
                            {"w", DType::fp16, {1, 1, 2}, {1.0f, 1.0f}}},
                           {{"x", ref("x")}, {"weight", ref("w")}, {"pad_type", str("valid")}},
                           {{"y", DType::fp16, {1, 1, 1}}});
    // Compared exactly on purpose: the unrounded sum 1.000244140625 is so near to 1 that a
    // tolerance could let it pass.
    EXPECT_EQ(out[0].values, std::vector<float>{1.0f});
}

TEST(ConvolutionOps, MisfittingOperandsAreRefusedWithTheReason) {
    struct Case {
        std::string label;
        // Always three dimensions, since the data size below multiplies exactly three entries.
        Dims weight;
        Operands extra;
        // A part of the error message, not the whole text, so that a refusal for some other reason
        // does not count.
        std::string expected;
    };
    // Each row breaks one thing against the fixed x of {1, 2, 5}: a weight for 3 input channels
    // instead of 2, 3 groups for 2 channels, an unknown padding name, a kernel of 9 over a length
    // of 5, or a stride of 0.
    const Case cases[] = {
        {"channels", {2, 3, 3}, {}, "does not fit x"},
        {"groups", {2, 1, 3}, {{"groups", i32(3)}}, "groups"},
        {"pad type", {2, 2, 3}, {{"pad_type", str("reflect")}}, "unknown pad_type 'reflect'"},
        {"kernel beyond input", {2, 2, 9}, {{"pad_type", str("valid")}}, "larger than the padded input"},
        {"zero stride", {2, 2, 3}, {{"strides", ints({0})}}, "'strides'"},
    };
    for (const Case &c : cases) {
        Operands operands{{"x", ref("x")}, {"weight", ref("w")}};
        operands.insert(operands.end(), c.extra.begin(), c.extra.end());
        try {
            // The output length is declared as -1, left open, so the row need not state a length
            // for a result that should never be produced.
            runOp("conv",
                  {{"x", DType::fp32, {1, 2, 5}, std::vector<float>(10, 1)},
                   {"w", DType::fp32, c.weight, std::vector<float>(static_cast<std::size_t>(c.weight[0] * c.weight[1] * c.weight[2]), 1)}},
                  operands, {{"y", DType::fp32, {1, 2, -1}}});
            // Reached when runOp returns normally. The failure is recorded without ending the
            // test, so the remaining rows still run; an exception of another type is not caught
            // here and fails the test.
            ADD_FAILURE() << c.label << " was accepted";
        } catch (const MLModelError &error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << c.label << ": " << error.what();
        }
    }
}

// Pooling windows by definition, over an explicitly padded plane.
std::vector<float> naivePool(const std::vector<float> &x, std::int64_t planes, std::int64_t h, std::int64_t w,
                             std::int64_t kh, std::int64_t kw, std::int64_t sh, std::int64_t sw, std::int64_t padTop,
                             std::int64_t padLeft, std::int64_t oh, std::int64_t ow, bool isMax,
                             std::int64_t paddedH, std::int64_t paddedW, bool excludePadding) {
    // Results are appended plane by plane, then row by row, which is the order of the operator's
    // flat output when planes is batch times channels.
    std::vector<float> out;
    for (std::int64_t p = 0; p < planes; ++p)
        for (std::int64_t y = 0; y < oh; ++y)
            for (std::int64_t xo = 0; xo < ow; ++xo) {
                // The starting value lies far below the test data, so the first real element
                // replaces it. A window without any real element would return it, so the rows must
                // avoid such windows.
                double best = -1e30, sum = 0;
                // Two possible divisors for the average: real elements, and positions within the
                // padded plane. The first window of the 2-D average rows covers 6 padded
                // positions, of which the top 2 are padding, so it divides by 4 or by 6.
                int inside = 0, padded = 0;
                for (std::int64_t i = 0; i < kh; ++i)
                    for (std::int64_t j = 0; j < kw; ++j) {
                        const std::int64_t py = y * sh + i, px = xo * sw + j; // in padded coordinates
                        // In ceil mode a window may run past even the padded plane, and those
                        // positions count for neither divisor. With width 7, kernel 2 and stride 2
                        // the fourth window covers 6 and 7; 7 is outside, so padded is 1. No lower
                        // bound is needed, as these coordinates start at 0.
                        if (py < paddedH && px < paddedW)
                            ++padded;
                        // Removing the leading padding gives input coordinates. They must be
                        // signed: a position in the top or left padding becomes negative and is
                        // skipped by the next test.
                        const std::int64_t iy = py - padTop, ix = px - padLeft;
                        if (iy < 0 || iy >= h || ix < 0 || ix >= w)
                            continue;
                        const double v = x[static_cast<std::size_t>((p * h + iy) * w + ix)];
                        best = std::max(best, v);
                        sum += v;
                        ++inside;
                    }
                // With excludePadding the divisor is the number of real elements, so an average
                // window must contain at least one.
                out.push_back(static_cast<float>(isMax ? best : sum / (excludePadding ? inside : padded)));
            }
    return out;
}

TEST(ConvolutionOps, PoolingMatchesWindowsOverThePaddedInput) {
    struct Case {
        std::string label;
        std::string op;
        bool oneDimensional;
        // The bottom and right padding reach the reference just through the padded size. The
        // output size is written out so that rounding shows: width 10 with kernel 3 and stride 3
        // gives 3 windows, or 4 in ceil mode. For "same", height 5 with kernel 3 and stride 2
        // needs 2 · 2 + 3 − 5 = 2 rows of padding, split (1, 1).
        std::int64_t h, w, kh, kw, sh, sw, padTop, padBottom, padLeft, padRight, oh, ow;
        Operands operands;
        // Must agree with exclude_padding_from_average in the operands. It has no effect on the
        // max rows, nor on the ceil mode average, which has no padding to leave out.
        bool excludePadding = false;
    };
    const Case cases[] = {
        {"max 1-D k3 s3", "max_pool", true, 1, 10, 1, 3, 1, 3, 0, 0, 0, 0, 1, 3,
         {{"kernel_sizes", ints({3})}, {"strides", ints({3})}, {"pad_type", str("valid")}}},
        {"max 1-D ceil mode", "max_pool", true, 1, 10, 1, 3, 1, 3, 0, 0, 0, 0, 1, 4,
         {{"kernel_sizes", ints({3})}, {"strides", ints({3})}, {"pad_type", str("valid")}, {"ceil_mode", boolean(true)}}},
        {"max 2-D same", "max_pool", false, 5, 6, 3, 3, 2, 2, 1, 1, 0, 1, 3, 3,
         {{"kernel_sizes", ints({3, 3})}, {"strides", ints({2, 2})}, {"pad_type", str("same")}}},
        {"avg 2-D counting padding", "avg_pool", false, 4, 5, 3, 2, 1, 2, 1, 1, 0, 1, 4, 3,
         {{"kernel_sizes", ints({3, 2})}, {"strides", ints({1, 2})}, {"pad_type", str("custom")},
          {"pad", ints({1, 1, 0, 1})}, {"exclude_padding_from_average", boolean(false)}}},
        {"avg 2-D excluding padding", "avg_pool", false, 4, 5, 3, 2, 1, 2, 1, 1, 0, 1, 4, 3,
         {{"kernel_sizes", ints({3, 2})}, {"strides", ints({1, 2})}, {"pad_type", str("custom")},
          {"pad", ints({1, 1, 0, 1})}, {"exclude_padding_from_average", boolean(true)}},
         true},
        // 7 wide, k2 s2 ceil: 4 windows, the last one half outside; it divides by its one real element.
        {"avg 1-D ceil mode", "avg_pool", true, 1, 7, 1, 2, 1, 2, 0, 0, 0, 0, 1, 4,
         {{"kernel_sizes", ints({2})}, {"strides", ints({2})}, {"pad_type", str("valid")}, {"ceil_mode", boolean(true)}}},
    };
    for (const Case &c : cases) {
        // Batch times channels. The same 2 and 3 appear in both dimension lists below, and all
        // three have to change together.
        const std::int64_t planes = 2 * 3;
        const auto x = randomValues(static_cast<std::size_t>(planes * c.h * c.w), 7);
        const Dims xDims = withChannels(2, 3, spatialDims(c.oneDimensional, c.h, c.w));
        const Dims outDims = withChannels(2, 3, spatialDims(c.oneDimensional, c.oh, c.ow));
        Operands operands{{"x", ref("x")}};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        const auto out = runOp(c.op, {{"x", DType::fp32, xDims, x}}, operands, {{"y", DType::fp32, outDims}});
        // The reference takes the maximum for "max_pool" and the average for any other operator
        // name, so a row with a third kind of pooling would need more than a new table entry.
        expectClose(out[0].values,
                    naivePool(x, planes, c.h, c.w, c.kh, c.kw, c.sh, c.sw, c.padTop, c.padLeft, c.oh, c.ow,
                              c.op == "max_pool", c.h + c.padTop + c.padBottom, c.w + c.padLeft + c.padRight,
                              c.excludePadding),
                    c.label);
    }
}

} // namespace
} // namespace sonvale::platform::ml
