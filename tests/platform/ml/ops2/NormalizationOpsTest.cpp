/*
 * Runs single operators through runOp and compares what comes back with plain double-precision
 * loops or with numbers worked out by hand. Two reference routines serve the normalization tests:
 * naiveNormalize groups the values of one small fixed shape over a chosen set of axes, while
 * naiveRows takes large inputs whose normalized values lie next to each other in memory. The
 * resize cases are tables of expected planes, and the random operators are judged by
 * repeatability, sample mean and sample deviation. Inputs come from seeded generators or literals
 * and each test builds its own, so no state passes between tests.
 */
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::expectClose;
using testing::randomValues;
using testing::runOp;
using Operands = std::vector<std::pair<std::string, Value>>;

// Normalizes x [2, 3, 4, 5] over the axes set in `over`, scaling by gamma/beta indexed by `parameterIndex`.
std::vector<float> naiveNormalize(const std::vector<float> &x, const std::array<bool, 4> &over, double epsilon,
                                  const std::vector<float> &gamma, const std::vector<float> &beta,
                                  int (*parameterIndex)(int, int, int, int)) {
    // The same sizes appear again as loop bounds in `each`, so x must hold exactly 2·3·4·5 = 120
    // values; x.size() merely sizes the buffers.
    const int dims[4] = {2, 3, 4, 5};
    std::vector<float> out(x.size());
    // Names the group whose statistics an element shares. A normalized axis contributes 0, so
    // positions along it fold onto one key. With axes 2 and 3 set, (1, 2, 3, 4) gives ((1·3 + 2)·4
    // + 0)·5 + 0 = 100, as does any other element with a = 1 and b = 2.
    auto key = [&](int a, int b, int c, int d) {
        const int index[4] = {a, b, c, d};
        int k = 0;
        // A normalized axis is still multiplied by its size, which leaves gaps between keys but
        // keeps them unique per group and below 120.
        for (int axis = 0; axis < 4; ++axis)
            k = k * dims[axis] + (over[axis] ? 0 : index[axis]);
        return k;
    };
    // Indexed by key. Slots that fall in the gaps keep a count of 0, and they are never divided by
    // because the passes below look up keys of real elements only.
    std::vector<double> sum(x.size(), 0), squares(x.size(), 0), count(x.size(), 0);
    // Walks the elements in row-major order and hands over the four indices with the flat offset;
    // (1, 2, 3, 4) lands at ((1·3 + 2)·4 + 3)·5 + 4 = 119.
    auto each = [&](auto visit) {
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 4; ++c)
                    for (int d = 0; d < 5; ++d)
                        visit(a, b, c, d, ((a * 3 + b) * 4 + c) * 5 + d);
    };
    // The three passes must stay separate and in this order: a mean needs the finished sums of its
    // group, and a variance needs the finished squares.
    each([&](int a, int b, int c, int d, int at) { sum[key(a, b, c, d)] += x[at], count[key(a, b, c, d)] += 1; });
    each([&](int a, int b, int c, int d, int at) {
        const double mean = sum[key(a, b, c, d)] / count[key(a, b, c, d)];
        // Squares the distance from the final mean, so a large common offset cancels before
        // squaring.
        squares[key(a, b, c, d)] += (x[at] - mean) * (x[at] - mean);
    });
    each([&](int a, int b, int c, int d, int at) {
        const int k = key(a, b, c, d);
        // Divides by the count, not by count − 1, so this is the variance of the whole group
        // rather than a sample estimate.
        const double mean = sum[k] / count[k], variance = squares[k] / count[k];
        const int p = parameterIndex(a, b, c, d);
        // The parameter index is separate from the group key: instance normalization groups by (a,
        // b) but picks gamma and beta by b alone. Epsilon goes under the square root, which keeps
        // a constant group from dividing by zero.
        out[at] = static_cast<float>((x[at] - mean) / std::sqrt(variance + epsilon) * gamma[p] + beta[p]);
    });
    return out;
}

TEST(NormalizationOps, NormalizeOverTheirAxesWithScaleAndShift) {
    // The reference has this shape built in, so changing it here means changing naiveNormalize
    // too.
    const Dims shape{2, 3, 4, 5};
    const auto x = randomValues(120, 11, 3.0f);
    // Scale and shift come from different seeds, so an operator that swapped them would not match.
    const auto channelGamma = randomValues(3, 12), channelBeta = randomValues(3, 13);
    const auto lastGamma = randomValues(5, 14), lastBeta = randomValues(5, 15);
    // One parameter for each pair of positions on axes 1 and 3, 3·5 = 15, with axis 3 running
    // fastest.
    const auto pairGamma = randomValues(15, 16), pairBeta = randomValues(15, 17);
    struct Case {
        std::string label, op;
        Operands operands;
        std::array<bool, 4> over;
        std::vector<float> gamma, beta;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        int (*index)(int, int, int, int);
    };
    // Epsilon is written into each operand list and passed once more, as 1e-3, to the reference in
    // the loop below; the two have to change together.
    const Case cases[] = {
        {"instance_norm",
         "instance_norm",
         {{"gamma", floats({3}, channelGamma)}, {"beta", floats({3}, channelBeta)}, {"epsilon", f32(1e-3f)}},
         {false, false, true, true},
         channelGamma,
         channelBeta,
         [](int, int b, int, int) { return b; }},
        {"layer_norm last axis",
         "layer_norm",
         {{"axes", ints({-1})},
          {"gamma", floats({5}, lastGamma)},
          {"beta", floats({5}, lastBeta)},
          {"epsilon", f32(1e-3f)}},
         {false, false, false, true},
         lastGamma,
         lastBeta,
         [](int, int, int, int d) { return d; }},
        // Axes that are not adjacent: gamma has the shape x.shape[axes] = [3, 5].
        {"layer_norm axes 1 and 3",
         "layer_norm",
         {{"axes", ints({1, 3})},
          {"gamma", floats({3, 5}, pairGamma)},
          {"beta", floats({3, 5}, pairBeta)},
          {"epsilon", f32(1e-3f)}},
         {false, true, false, true},
         pairGamma,
         pairBeta,
         [](int, int b, int, int d) { return b * 5 + d; }},
    };
    for (const Case &c : cases) {
        // The input operand is common to the cases and goes in front; its ref must carry the name
        // of the feed passed to runOp.
        Operands operands{{"x", ref("x")}};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        const auto out = runOp(c.op, {{"x", DType::fp32, shape, x}}, operands, {{"y", DType::fp32, shape}});
        expectClose(out[0].values, naiveNormalize(x, c.over, 1e-3, c.gamma, c.beta, c.index), c.label);
    }
}

// Normalizes `rows` contiguous rows of `length` values of x, in double; `parameter(row, k)` picks the
// index into gamma and beta.
std::vector<float> naiveRows(const std::vector<float> &x, std::int64_t length, double epsilon,
                             const std::vector<float> &gamma, const std::vector<float> &beta,
                             std::int64_t (*parameter)(std::int64_t, std::int64_t)) {
    // x.size() should be a multiple of length: the row count is rounded down, so a leftover tail
    // would stay at 0 in the output.
    std::vector<float> out(x.size());
    for (std::int64_t row = 0; row < static_cast<std::int64_t>(x.size()) / length; ++row) {
        double sum = 0, squares = 0;
        for (std::int64_t k = 0; k < length; ++k)
            sum += x[row * length + k];
        // The mean is complete before the second loop starts, which then sums squared distances
        // from it.
        const double mean = sum / length;
        for (std::int64_t k = 0; k < length; ++k)
            squares += (x[row * length + k] - mean) * (x[row * length + k] - mean);
        // Epsilon is already inside the deviation, so the line that scales and shifts must not add
        // it again.
        const double deviation = std::sqrt(squares / length + epsilon);
        for (std::int64_t k = 0; k < length; ++k) {
            const auto p = parameter(row, k);
            out[row * length + k] = static_cast<float>((x[row * length + k] - mean) / deviation * gamma[p] + beta[p]);
        }
    }
    return out;
}

// Sizes that are split over threads and are no multiple of a vector, with an offset mean that a
// one-pass variance would lose.
TEST(NormalizationOps, LargeInputsNormalizeLikeTheNaiveRows) {
    // 150 rows of 301 values. An odd row length leaves a remainder for any even vector width, for
    // example 301 = 37·8 + 5.
    const auto x = randomValues(3 * 50 * 301, 21, 3.0f);
    std::vector<float> shifted(x);
    // The values now lie around 1000 with a spread of ±3. Their squares are near a million, where
    // neighbouring floats are about 0.06 apart, while the variance to be recovered is only about
    // 3.
    for (float &v : shifted)
        v += 1000.0f;
    const auto gamma = randomValues(301, 22), beta = randomValues(301, 23);
    const auto layer = runOp("layer_norm", {{"x", DType::fp32, {3, 50, 301}, shifted}},
                             {{"x", ref("x")},
                              {"axes", ints({-1})},
                              {"gamma", floats({301}, gamma)},
                              {"beta", floats({301}, beta)},
                              {"epsilon", f32(1e-5f)}},
                             {{"y", DType::fp32, {3, 50, 301}}});
    // The tolerance is ten times the default. Near 1000 neighbouring floats are about 6e-5 apart,
    // so a mean rounded to float already moves the results of its row.
    expectClose(layer[0].values,
                naiveRows(shifted, 301, 1e-5, gamma, beta, [](std::int64_t, std::int64_t k) { return k; }),
                "layer_norm", 1e-3f);

    const auto channelGamma = randomValues(5, 24), channelBeta = randomValues(5, 25);
    // Ten planes of 71·57 = 4047 values, one for each pair of batch entry and channel.
    const auto planes = randomValues(2 * 5 * 71 * 57, 26, 2.0f);
    const auto instance = runOp("instance_norm", {{"x", DType::fp32, {2, 5, 71, 57}, planes}},
                                {{"x", ref("x")},
                                 {"gamma", floats({5}, channelGamma)},
                                 {"beta", floats({5}, channelBeta)},
                                 {"epsilon", f32(1e-5f)}},
                                {{"y", DType::fp32, {2, 5, 71, 57}}});
    // Each plane is one contiguous row for the reference. The channel runs faster than the batch
    // entry, so row 7 is batch entry 1, channel 7 % 5 = 2.
    expectClose(instance[0].values,
                naiveRows(planes, 71 * 57, 1e-5, channelGamma, channelBeta,
                          [](std::int64_t row, std::int64_t) { return row % 5; }),
                "instance_norm");

    // The variance is drawn from −0.5 to 0.5 and may be negative at this point, so it is not yet
    // fit for the operator.
    const auto mean = randomValues(5, 27), variance = randomValues(5, 28, 0.5f);
    std::vector<float> expected(planes.size());
    // Batch normalization takes its statistics as operands, so the expected values need one pass
    // and no grouping.
    for (std::size_t k = 0; k < planes.size(); ++k) {
        // Division comes first, then the remainder: k = 30000 lies in plane 30000 / 4047 = 7,
        // which is channel 2.
        const std::size_t c = k / (71 * 57) % 5;
        expected[k] = static_cast<float>((planes[k] - mean[c]) / std::sqrt(variance[c] + 1.0 + 1e-5) * channelGamma[c] +
                                         channelBeta[c]);
    }
    // Adding 1 moves the variances to between 0.5 and 1.5, where the square root is defined. The
    // loop above adds the same 1 in double, so both places must use the same offset.
    std::vector<float> positive(variance);
    for (float &v : positive)
        v += 1.0f;
    const auto batch = runOp("batch_norm", {{"x", DType::fp32, {2, 5, 71, 57}, planes}},
                             {{"x", ref("x")},
                              {"mean", floats({5}, mean)},
                              {"variance", floats({5}, positive)},
                              {"gamma", floats({5}, channelGamma)},
                              {"beta", floats({5}, channelBeta)},
                              {"epsilon", f32(1e-5f)}},
                             {{"y", DType::fp32, {2, 5, 71, 57}}});
    expectClose(batch[0].values, expected, "batch_norm");
}

TEST(NormalizationOps, BatchNormUsesTheStoredStatistics) {
    // Axis 1 is the channel, so 1, 2, 5, 6 belong to channel 0 and 3, 4, 7, 8 to channel 1.
    // Channel 0's own mean is 3.5 while the operand says 1, so statistics computed from the batch
    // would give other results.
    const std::vector<float> x{1, 2, 3, 4, 5, 6, 7, 8};
    const auto out = runOp("batch_norm", {{"x", DType::fp32, {2, 2, 2}, x}},
                           {{"x", ref("x")},
                            {"mean", floats({2}, {1, -1})},
                            {"variance", floats({2}, {4, 0.25f})},
                            {"gamma", floats({2}, {2, 1})},
                            {"beta", floats({2}, {0.5f, 0})},
                            {"epsilon", f32(0)}},
                           {{"y", DType::fp32, {2, 2, 2}}});
    // Channel 0: 2·(x − 1)/2 + 0.5; channel 1: (x + 1)/0.5.
    expectClose(out[0].values, {0.5f, 1.5f, 8, 10, 4.5f, 5.5f, 16, 18}, "batch_norm");
}

TEST(NormalizationOps, L2NormDividesByTheNormOfTheLastThreeAxes) {
    // The first block has the norm √(9 + 16) = 5, the second √4 = 2. Dividing by the norm of the
    // last axis alone would give 1/√2 in the second block, and 0/0 for the pair of zeros, since
    // epsilon is 0.
    const std::vector<float> x{3, 4, 0, 0, 1, 1, 1, 1};
    const auto out = runOp("l2_norm", {{"x", DType::fp32, {2, 1, 2, 2}, x}}, {{"x", ref("x")}, {"epsilon", f32(0)}},
                           {{"y", DType::fp32, {2, 1, 2, 2}}});
    expectClose(out[0].values, {0.6f, 0.8f, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}, "l2_norm");
}

TEST(NormalizationOps, ChannelActivationsTakeOneParameterPerChannel) {
    // Both channels hold the same pair, so a difference between them comes from the parameters:
    // −2·0.5 = −1 in channel 0 and −2·0.25 = −0.5 in channel 1, while 3 passes unchanged.
    const std::vector<float> x{-2, 3, -2, 3};
    const auto prelu = runOp("prelu", {{"x", DType::fp32, {1, 2, 2}, x}},
                             {{"x", ref("x")}, {"alpha", floats({2}, {0.5f, 0.25f})}}, {{"y", DType::fp32, {1, 2, 2}}});
    expectClose(prelu[0].values, {-1, 3, -0.5f, 3}, "prelu");
    const auto softplus = runOp("softplus_parametric", {{"x", DType::fp32, {1, 2, 2}, x}},
                                {{"x", ref("x")}, {"alpha", floats({2}, {1, 2})}, {"beta", floats({2}, {1, 0.5f})}},
                                {{"y", DType::fp32, {1, 2, 2}}});
    // The reference a·ln(1 + e^(b·v)) is evaluated in double and rounded once at the end; sp(1, 1,
    // −2) is about 0.127.
    const auto sp = [](double a, double b, double v) { return static_cast<float>(a * std::log1p(std::exp(b * v))); };
    expectClose(softplus[0].values, {sp(1, 1, -2), sp(1, 1, 3), sp(2, 0.5, -2), sp(2, 0.5, 3)}, "softplus_parametric");
}

TEST(ResizeOps, UpsamplingSamplesTheSourcePlane) {
    const std::vector<float> x{1, 2, 3, 4, 5, 6}; // [1, 1, 2, 3]
    struct Case {
        std::string label, op;
        Operands operands;
        // Written out by hand as source size times scale, for example 2·1.5 = 3 rows, and passed
        // to runOp as the declared output shape.
        Dims outShape;
        std::vector<float> expected;
    };
    // Nearest sampling divides the output index by the scale and rounds down. At ×1.5, columns 0
    // to 3 map to 0, 0.67, 1.33 and 2, so they read columns 0, 0, 1, 2 and the first row becomes
    // 1, 1, 2, 3.
    const Case cases[] = {
        {"nearest ×2",
         "upsample_nearest_neighbor",
         {{"scale_factor_height", f32(2)}, {"scale_factor_width", f32(1)}},
         {1, 1, 4, 3},
         {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}},
        {"nearest ×1.5 width",
         "upsample_nearest_neighbor",
         {{"scale_factor_height", f32(1)}, {"scale_factor_width", f32(1.5f)}},
         {1, 1, 2, 4},
         {1, 1, 2, 3, 4, 4, 5, 6}},
        // Aligned corners: 2 → 3 rows samples 0, 0.5, 1.
        {"bilinear aligned corners",
         "upsample_bilinear",
         {{"scale_factor_height", f32(1.5f)}, {"scale_factor_width", f32(1)}, {"align_corners", boolean(true)}},
         {1, 1, 3, 3},
         {1, 2, 3, 2.5f, 3.5f, 4.5f, 4, 5, 6}},
        // Half-pixel centres: 3 → 6 columns sample −0.25→0, 0.25, 0.75, 1.25, 1.75, 2.25→2.
        {"bilinear half pixel",
         "upsample_bilinear",
         {{"scale_factor_height", f32(1)}, {"scale_factor_width", f32(2)}, {"align_corners", boolean(false)}},
         {1, 1, 2, 6},
         {1, 1.25f, 1.75f, 2.25f, 2.75f, 3, 4, 4.25f, 4.75f, 5.25f, 5.75f, 6}},
    };
    for (const Case &c : cases) {
        Operands operands{{"x", ref("x")}};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        const auto out = runOp(c.op, {{"x", DType::fp32, {1, 1, 2, 3}, x}}, operands, {{"y", DType::fp32, c.outShape}});
        expectClose(out[0].values, c.expected, c.label);
    }
}

// Draws 4000 values from an operator that takes no feeds. The parameters come by value because
// shape and seed are added to them, which leaves the caller's table unchanged for the next draw.
std::vector<float> drawn(const std::string &op, Operands parameters, std::int64_t seed) {
    parameters.insert(parameters.begin(), {"shape", ints({4000})});
    parameters.push_back({"seed", i32(seed)});
    return runOp(op, {}, parameters, {{"y", DType::fp32, {4000}}})[0].values;
}

TEST(RandomOps, SeededDrawsRepeatAndFollowTheirDistribution) {
    struct Case {
        std::string op;
        Operands parameters;
        double mean, deviation;
    };
    // The last two numbers are the theoretical mean and deviation. A uniform range of width 4 has
    // the deviation 4/√12, about 1.155; a Bernoulli draw with p = 0.25 has √(p·(1 − p)), about
    // 0.433.
    const Case cases[] = {
        {"random_normal", {{"mean", f32(2)}, {"stddev", f32(0.5f)}}, 2, 0.5},
        {"random_uniform", {{"low", f32(-1)}, {"high", f32(3)}}, 1, 4 / std::sqrt(12.0)},
        {"random_bernoulli", {{"prob", f32(0.25f)}}, 0.25, std::sqrt(0.25 * 0.75)},
    };
    for (const Case &c : cases) {
        const auto first = drawn(c.op, c.parameters, 42);
        // Compares the vectors exactly and without a tolerance: a repeated seed has to reproduce
        // all 4000 values.
        EXPECT_EQ(first, drawn(c.op, c.parameters, 42)) << c.op;
        EXPECT_NE(first, drawn(c.op, c.parameters, 43)) << c.op;
        double sum = 0, squares = 0;
        for (float v : first)
            sum += v, squares += double(v) * v;
        // Mean of squares minus squared mean is accurate enough here, since the values are small
        // and the sums are kept in double.
        const double mean = sum / 4000, deviation = std::sqrt(squares / 4000 - mean * mean);
        // The margin grows with the spread: 0.05 for the normal case and 0.05·2.31, about 0.115,
        // for the uniform one. With 4000 draws the standard error is deviation/√4000, about 0.018
        // for the uniform case, so the margin is about six times that.
        EXPECT_NEAR(mean, c.mean, 0.05 * std::max(1.0, c.deviation * 2)) << c.op;
        EXPECT_NEAR(deviation, c.deviation, 0.05) << c.op;
    }
    // No prob is given, so the operator runs on its default and just the set of possible values is
    // checked.
    for (float v : drawn("random_bernoulli", {}, 1))
        ASSERT_TRUE(v == 0 || v == 1);
    // The seed −1 is passed like any other number yet must give two different runs, so it cannot
    // serve where a test needs repeatable values.
    EXPECT_NE(drawn("random_uniform", {}, -1), drawn("random_uniform", {}, -1)) << "an unset seed draws afresh";
}

} // namespace
} // namespace sonvale::platform::ml
