/*
 * Runs single tensor operations through small models built on the spot and compares their outputs
 * with listed values or with deliberately plain reference loops. Most tests go through runOp or
 * runUnary, which take the fed tensors, the operands and the declared outputs; the tests on reused
 * rows and on a weight fed as an input write a model themselves, because they need several
 * predictions on one instance. Small cases pin down operand meaning, large ones cover work split
 * over threads, and the failure cases expect MLModelError. Sequential or seeded inputs make a
 * misplaced element show and let a failure be repeated.
 */
#include "OpHarness.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::Feed;
using testing::runOp;
using testing::runUnary;
using Operands = std::vector<std::pair<std::string, Value>>;

// The whole numbers used here stay far below 2^24, up to which float holds integers exactly, so
// results that merely move elements can be compared with ==.
std::vector<float> iota(std::size_t count, float start = 0) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), start);
    return values;
}

// A fixed seed repeats the same values from run to run. The expected results are computed from
// these same values, so another standard library's distribution giving different numbers does no
// harm.
std::vector<float> randomValues(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1, 1);
    std::vector<float> values(count);
    for (float &value : values)
        value = distribution(generator);
    return values;
}

// The size check must be an ASSERT, since the loop indexes actual by the expected size. It leaves
// just this helper, and the calling test goes on. The tolerance is absolute, so it suits results
// of about the size of one.
void expectClose(const std::vector<float> &actual, const std::vector<float> &expected, const std::string &label) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-5) << label << " [" << k << "]";
}

// Shape operations on x = 0, 1, 2, ... of the given shape.
struct ShapeCase {
    std::string op;
    Dims inShape;
    // Operands other than x; left out, an operand takes the operation's default.
    Operands operands;
    // Serves twice: as the output shape declared in the model and as the shape the run must
    // return.
    Dims outShape;
    std::vector<float> expected;
};

void runShapeCases(const std::vector<ShapeCase> &cases) {
    for (const ShapeCase &c : cases) {
        // Starting from 1 gives a scalar, whose shape is empty, its one element; an extent of 0
        // gives an empty input.
        std::int64_t count = 1;
        for (auto dim : c.inShape)
            count *= dim;
        const auto out = runUnary(c.op, c.inShape, iota(static_cast<std::size_t>(count)), c.operands, c.outShape);
        EXPECT_EQ(out.shape, c.outShape) << c.op;
        EXPECT_EQ(out.values, c.expected) << c.op;
    }
}

// On 0..5 as two rows, summing axis 1 gives 0 + 1 + 2 = 3 and 3 + 4 + 5 = 12. Without axes the
// whole tensor is reduced, so the mean is 15 / 6 = 2.5 with an empty shape. Axes may come in any
// order: {2, 0} on a 2x2x2 input gives 0 + 1 + 4 + 5 = 10 and 2 + 3 + 6 + 7 = 18.
TEST(ReductionOps, ReduceOverAxesWithAndWithoutKeptDimensions) {
    runShapeCases({
        {"reduce_sum", {2, 3}, {{"axes", ints({1})}, {"keep_dims", boolean(true)}}, {2, 1}, {3, 12}},
        {"reduce_sum", {2, 3}, {{"axes", ints({-2})}}, {3}, {3, 5, 7}},
        {"reduce_sum", {2, 3, 2}, {{"axes", ints({1})}}, {2, 2}, {6, 9, 24, 27}},
        {"reduce_sum", {2, 2, 2}, {{"axes", ints({2, 0})}}, {2}, {10, 18}},
        {"reduce_argmax", {2, 3, 2}, {{"axis", i32(1)}}, {2, 2}, {2, 2, 2, 2}},
        {"reduce_mean", {2, 3}, {}, {}, {2.5f}},
        {"reduce_max", {2, 3}, {{"axes", ints({0, 1})}}, {}, {5}},
        {"reduce_min", {2, 3}, {{"axes", ints({1})}}, {2}, {0, 3}},
        {"reduce_prod", {2, 3}, {{"axes", ints({0})}}, {3}, {0, 4, 10}},
        {"reduce_sum_square", {2, 2}, {{"axes", ints({1})}}, {2}, {1, 13}},
        {"reduce_l1_norm", {3}, {{"axes", ints({0})}}, {}, {3}},
        {"reduce_argmax", {2, 3}, {{"axis", i32(1)}}, {2}, {2, 2}},
        {"reduce_argmin", {2, 3}, {{"axis", i32(0)}, {"keep_dims", boolean(true)}}, {1, 3}, {0, 0, 0}},
    });
    const auto l2 = runUnary("reduce_l2_norm", {2}, {3, 4}, {{"axes", ints({0})}}, {});
    EXPECT_FLOAT_EQ(l2.values[0], 5);
    // e^1000 overflows even a double, so the maximum has to be taken out first: 1000 + log(e^0 +
    // e^0 + e^0) = 1000 + log 3. The looser tolerance allows for float spacing near 1000.
    const auto lse = runUnary("reduce_log_sum_exp", {3}, {1000, 1000, 1000}, {{"axes", ints({0})}}, {});
    EXPECT_NEAR(lse.values[0], 1000 + std::log(3.0f), 1e-3);
}

TEST(ReductionOps, ArgmaxTakesTheFirstOfEqualValues) {
    // Row (1, 7, 7) has its first maximum at 1 and row (5, 5, 2) at 0; taking the last of equal
    // values would give 2 and 1.
    const auto out = runUnary("reduce_argmax", {2, 3}, {1, 7, 7, 5, 5, 2}, {{"axis", i32(-1)}}, {2}, DType::int32);
    EXPECT_EQ(out.values, (std::vector<float>{1, 0}));
}

TEST(ReductionOps, TopkReturnsValuesAndIndicesInOrder) {
    const auto out = runOp("topk", {{"x", DType::fp32, {2, 4}, {3, 1, 4, 1, 5, 9, 2, 6}}},
                           {{"x", ref("x")}, {"k", i32(2)}, {"axis", i32(-1)}},
                           {{"values", DType::fp32, {2, 2}}, {"indices", DType::int32, {2, 2}}});
    // Row (3, 1, 4, 1) yields 4 and 3 from positions 2 and 0, and row (5, 9, 2, 6) yields 9 and 6
    // from positions 1 and 3, largest first.
    EXPECT_EQ(out[0].values, (std::vector<float>{4, 3, 9, 6}));
    EXPECT_EQ(out[1].values, (std::vector<float>{2, 0, 1, 3}));
    const auto ascending = runOp("topk", {{"x", DType::fp32, {4}, {3, 1, 4, 1}}},
                                 {{"x", ref("x")}, {"k", i32(3)}, {"ascending", boolean(true)}},
                                 {{"values", DType::fp32, {3}}, {"indices", DType::int32, {3}}});
    // The two ones come first, the lower index before the higher, and then the 3 at position 0.
    EXPECT_EQ(ascending[1].values, (std::vector<float>{1, 3, 0}));
}

TEST(ReductionOps, SoftmaxMatchesANaiveReferenceOnAnyAxis) {
    const std::vector<float> x = randomValues(24, 1);
    for (int axis : {0, 1, -1}) {
        const Dims shape{2, 3, 4};
        const std::size_t a = static_cast<std::size_t>(axis < 0 ? axis + 3 : axis);
        std::vector<float> expected(24);
        const Dims strides{12, 4, 1};
        for (std::size_t k = 0; k < 24; ++k) {
            // Finds the element's position along the axis, then steps back to the start of its
            // line. For axis 1 and k = 17: 17 / 4 = 4, 4 % 3 = 1, so the base is 17 - 4 = 13 and
            // the line is 13, 17, 21.
            const std::int64_t index = (static_cast<std::int64_t>(k) / strides[a]) % shape[a];
            const std::int64_t base = static_cast<std::int64_t>(k) - index * strides[a];
            double sum = 0;
            for (std::int64_t j = 0; j < shape[a]; ++j)
                sum += std::exp(x[base + j * strides[a]]);
            expected[k] = static_cast<float>(std::exp(x[k]) / sum);
        }
        expectClose(runUnary("softmax", shape, x, {{"axis", i32(axis)}}, shape).values, expected,
                    "softmax axis " + std::to_string(axis));
    }
}

// Rows long and many enough to be split over threads, values wide enough that e^x alone would overflow,
// and a row holding -inf.
TEST(ReductionOps, LargeSoftmaxMatchesANaiveReference) {
    const Dims shape{4, 97, 101};
    std::vector<float> x = randomValues(4 * 97 * 101, 5);
    // Values now reach about 120 in size, while e^x leaves the range of float a little above 88.
    for (float &v : x)
        v *= 120.0f;
    // e^-inf is 0, so this element must come out as 0 and leave the rest of its line finite; a NaN
    // would fail the comparison.
    x[5] = -INFINITY;
    for (int axis : {-1, 1}) {
        const std::int64_t length = axis == -1 ? 101 : 97, step = axis == -1 ? 1 : 101;
        std::vector<float> expected(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            const auto index = static_cast<std::int64_t>(k);
            // Steps back to the start of the line. For axis 1 and index 205: 205 / 101 = 2, so the
            // base is 205 - 2 * 101 = 3.
            const std::int64_t base = index - (index / step) % length * step;
            // Subtracting the maximum makes the largest term e^0 = 1, so the reference itself
            // cannot overflow and the sum is at least 1.
            double maximum = -INFINITY, sum = 0;
            for (std::int64_t j = 0; j < length; ++j)
                maximum = std::max<double>(maximum, x[base + j * step]);
            for (std::int64_t j = 0; j < length; ++j)
                sum += std::exp(x[base + j * step] - maximum);
            expected[k] = static_cast<float>(std::exp(x[k] - maximum) / sum);
        }
        expectClose(runUnary("softmax", shape, x, {{"axis", i32(axis)}}, shape).values, expected,
                    "softmax axis " + std::to_string(axis));
    }
}

// Naive batched product of [b, m, k] and [b, k, n] (b = 1 when the operand has no batch).
std::vector<float> naiveProduct(const std::vector<float> &x, const std::vector<float> &y, std::int64_t batches,
                                bool xBatched, bool yBatched, std::int64_t m, std::int64_t k, std::int64_t n) {
    std::vector<float> out(static_cast<std::size_t>(batches * m * n));
    for (std::int64_t b = 0; b < batches; ++b)
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                // The sum is kept in double and narrowed once at the end, so the reference adds
                // little rounding of its own to the comparison.
                double sum = 0;
                for (std::int64_t t = 0; t < k; ++t)
                    sum += x[(xBatched ? b * m * k : 0) + i * k + t] * y[(yBatched ? b * k * n : 0) + t * n + j];
                out[b * m * n + i * n + j] = static_cast<float>(sum);
            }
    return out;
}

// Swaps the last two axes within each batch: a 2x3 matrix 0, 1, 2, 3, 4, 5 becomes the 3x2 matrix
// 0, 3, 1, 4, 2, 5. The rows and columns are those of the input, not of the result.
std::vector<float> transposed(const std::vector<float> &values, std::int64_t batches, std::int64_t rows,
                              std::int64_t columns) {
    std::vector<float> out(values.size());
    for (std::int64_t b = 0; b < batches; ++b)
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < columns; ++c)
                out[b * rows * columns + c * rows + r] = values[b * rows * columns + r * columns + c];
    return out;
}

TEST(LinearOps, MatmulBroadcastsBatchesAndTransposes) {
    const auto x = randomValues(2 * 3 * 4, 2), y = randomValues(4 * 5, 3);
    auto product = runOp("matmul", {{"x", DType::fp32, {2, 3, 4}, x}, {"y", DType::fp32, {4, 5}, y}},
                         {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::fp32, {2, 3, 5}}})[0];
    // y has no batch axis, so the same 4x5 matrix is used for both matrices of x.
    expectClose(product.values, naiveProduct(x, y, 2, true, false, 3, 4, 5), "batched x");

    // Same product with both operands stored transposed.
    product = runOp(
        "matmul",
        {{"x", DType::fp32, {2, 4, 3}, transposed(x, 2, 3, 4)}, {"y", DType::fp32, {5, 4}, transposed(y, 1, 4, 5)}},
        {{"x", ref("x")}, {"y", ref("y")}, {"transpose_x", boolean(true)}, {"transpose_y", boolean(true)}},
        {{"out", DType::fp32, {2, 3, 5}}})[0];
    // The expected product is the earlier one: transposing the stored operands and setting both
    // flags has to cancel out.
    expectClose(product.values, naiveProduct(x, y, 2, true, false, 3, 4, 5), "transposed");

    // A vector on the left acts as a 1x4 matrix, and the added axis is dropped from the result,
    // which leaves {5} instead of {1, 5}.
    const auto vector = randomValues(4, 4);
    product = runOp("matmul", {{"x", DType::fp32, {4}, vector}, {"y", DType::fp32, {4, 5}, y}},
                    {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::fp32, {5}}})[0];
    expectClose(product.values, naiveProduct(vector, y, 1, false, false, 1, 4, 5), "vector");
    // The inner extents 3 and 4 disagree, so no product exists and the call must fail.
    EXPECT_THROW(runOp("matmul", {{"x", DType::fp32, {2, 3}, iota(6)}, {"y", DType::fp32, {4, 5}, y}},
                       {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::fp32, {2, 5}}}),
                 MLModelError);
}

TEST(LinearOps, LinearIsXTimesWeightTransposedPlusBias) {
    const auto x = randomValues(2 * 3 * 4, 5), weight = randomValues(6 * 4, 6), bias = randomValues(6, 7);
    const auto out = runOp(
        "linear", {{"x", DType::fp32, {2, 3, 4}, x}, {"w", DType::fp32, {6, 4}, weight}, {"b", DType::fp32, {6}, bias}},
        {{"x", ref("x")}, {"weight", ref("w")}, {"bias", ref("b")}}, {{"out", DType::fp32, {2, 3, 6}}})[0];
    // The weight is stored as [outputs, inputs] = [6, 4], hence the transpose before the plain
    // product. The two batches of three rows share one weight, so they can be treated as six rows
    // in a single batch.
    auto expected = naiveProduct(x, transposed(weight, 1, 6, 4), 1, false, false, 6, 4, 6);
    for (std::size_t k = 0; k < expected.size(); ++k)
        expected[k] += bias[k % 6];
    expectClose(out.values, expected, "linear");
}

// A decoder hands in its previous rows plus one at every step: the rows it repeats may be taken over,
// but a row that changed, fewer rows, or more rows than a few must come out as if worked out afresh.
TEST(LinearOps, RepeatedLeadingRowsGiveTheSameOutputsAsFreshOnes) {
    constexpr std::int64_t in = 8, out = 6;
    const auto weight = randomValues(out * in, 8), bias = randomValues(out, 9);
    ModelWriter writer;
    // The row count is the flexible axis, from 1 to 64; the calls below use up to 40 of them on a
    // single model.
    writer.rangeInput("x", DType::fp32, {1, 1, in}, {{1, 1}, {1, 64}, {in, in}})
        .constant("w", DType::fp32, {out, in}, weight)
        .constant("b", DType::fp32, {out}, bias)
        .op("linear", {{"x", ref("x")}, {"weight", ref("w")}, {"bias", ref("b")}}, {{"y", DType::fp32, {1, -1, out}}})
        .output("y");
    MLModelConfiguration configuration;
    configuration.reuseUnchangedWork = true;
    const auto model = testing::loadWritten(writer, configuration);
    const auto rows = randomValues(40 * in, 10);
    auto changed = rows;
    // Changes one value in row 1 and leaves row 0 alone, so a check that looked only at the first
    // row, or only at the row count, would take over a stale result.
    changed[1 * in + 3] += 0.5f;
    struct Step {
        // A reference, not a copy: the failure label below compares addresses to tell which of the
        // two inputs was used.
        const std::vector<float> &values;
        std::int64_t count;
    };
    // The order matters, because each call meets what the one before left behind: one row
    // appended, a changed row at the same count, fewer rows, many more at once, a change at that
    // length, and fewer again.
    for (const auto [values, count] : {Step{rows, 3}, Step{rows, 4}, Step{changed, 4}, Step{rows, 2}, Step{rows, 40},
                                       Step{changed, 40}, Step{rows, 5}}) {
        const std::vector<float> x(values.begin(), values.begin() + count * in);
        const auto y = model
                           ->prediction(MLDictionaryFeatureProvider(
                               {{"x", MLFeatureValue(testing::makeArray({1, count, in}, x))}}))
                           ->multiArray("y");
        // Worked out from scratch in every step, so it cannot carry over an earlier result as the
        // model might.
        auto expected = naiveProduct(x, transposed(weight, 1, out, in), 1, false, false, count, in, out);
        std::vector<float> actual(expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            expected[k] += bias[k % out];
            actual[k] = static_cast<float>(y->value(static_cast<std::int64_t>(k)));
        }
        expectClose(actual, expected, (&values == &rows ? "rows " : "changed rows ") + std::to_string(count));
    }
}

// The same rows against a weight handed in as an input must follow the weight, not the call before.
TEST(LinearOps, RowsAgainstAWeightInputAreWorkedOutEveryCall) {
    ModelWriter writer;
    writer.input("x", DType::fp32, {2, 3})
        .input("w", DType::fp32, {2, 3})
        .op("linear", {{"x", ref("x")}, {"weight", ref("w")}}, {{"y", DType::fp32, {2, 2}}})
        .output("y");
    MLModelConfiguration configuration;
    // Reuse is switched on here as well, since x is identical in every call and only the weight
    // differs.
    configuration.reuseUnchangedWork = true;
    const auto model = testing::loadWritten(writer, configuration);
    const auto x = testing::makeArray({2, 3}, {1, 2, 3, 4, 5, 6});
    for (const float scale : {1.0f, 2.0f, -1.0f}) {
        const auto w = testing::makeArray({2, 3}, {scale, 0, 0, 0, 0, scale});
        const auto y =
            model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}, {"w", MLFeatureValue(w)}}))
                ->multiArray("y");
        // The weight rows are (scale, 0, 0) and (0, 0, scale), so output 0 picks the first value
        // of row (1, 2, 3) and output 3 the last of row (4, 5, 6). A result kept from the call
        // before would have the wrong scale.
        EXPECT_NEAR(y->value(0), scale * 1, 1e-6) << scale;
        EXPECT_NEAR(y->value(3), scale * 6, 1e-6) << scale;
    }
}

// In reshape, -1 is worked out from the rest, 6 / 3 = 2, and the zeros in {1, 0, 0} take the
// input's 2 and 3 in turn. expand_dims counts its axes in the output, so -1 and 0 give {1, 2, 3,
// 1}. In slice_by_size, -1 runs to the end of the axis. A begin of -2 on three rows means row 1,
// and bounds such as -100 and 100 are clamped. The masks replace a bound by the full extent:
// without the end mask, the reversed columns would stop before column 0.
TEST(ShapeOps, RearrangeElementsLikeNumPy) {
    // Padding comes in before and after pairs per axis, and a list shorter than the rank applies
    // to the last axes. Reflection does not repeat the edge: 0, 1, 2, 3 padded by 2 and 1 is 2, 1,
    // 0, 1, 2, 3, 2. In band_part, -1 keeps that whole side of the diagonal. An exclusive reverse
    // cumsum adds up what follows each element: 1 + 2 + 3 = 6, then 5, 3 and 0.
    runShapeCases({
        {"reshape", {2, 3}, {{"shape", ints({3, -1})}}, {3, 2}, iota(6)},
        {"reshape", {2, 3}, {{"shape", ints({1, 0, 0})}}, {1, 2, 3}, iota(6)},
        {"transpose", {2, 3}, {{"perm", ints({1, 0})}}, {3, 2}, {0, 3, 1, 4, 2, 5}},
        {"transpose", {2, 1, 3}, {{"perm", ints({2, 0, 1})}}, {3, 2, 1}, {0, 3, 1, 4, 2, 5}},
        {"expand_dims", {2, 3}, {{"axes", ints({-1, 0})}}, {1, 2, 3, 1}, iota(6)},
        {"squeeze", {1, 3, 1}, {}, {3}, iota(3)},
        {"squeeze", {1, 3, 1}, {{"axes", ints({-1})}}, {1, 3}, iota(3)},
        {"tile", {2, 2}, {{"reps", ints({1, 2})}}, {2, 4}, {0, 1, 0, 1, 2, 3, 2, 3}},
        {"reverse", {2, 3}, {{"axes", ints({1})}}, {2, 3}, {2, 1, 0, 5, 4, 3}},
        {"slice_by_size", {3, 4}, {{"begin", ints({1, 1})}, {"size", ints({-1, 2})}}, {2, 2}, {5, 6, 9, 10}},
        {"slice_by_index",
         {3, 4},
         {{"begin", ints({-2, 0})}, {"end", ints({3, 4})}, {"stride", ints({1, 2})}},
         {2, 2},
         {4, 6, 8, 10}},
        {"slice_by_index",
         {3, 4},
         {{"begin", ints({0, 3})},
          {"end", ints({0, 0})},
          {"stride", ints({1, -1})},
          {"begin_mask", bools({true, false})},
          {"end_mask", bools({true, true})}},
         {3, 4},
         {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
        {"slice_by_index",
         {3, 4},
         {{"begin", ints({1, 0})}, {"end", ints({2, 4})}, {"squeeze_mask", bools({true, false})}},
         {4},
         {4, 5, 6, 7}},
        {"slice_by_index", {4}, {{"begin", ints({-100})}, {"end", ints({100})}}, {4}, iota(4)},
        {"pad",
         {2, 3},
         {{"pad", ints({1, 0, 0, 2})}, {"constant_val", f32(-1)}},
         {3, 5},
         {-1, -1, -1, -1, -1, 0, 1, 2, -1, -1, 3, 4, 5, -1, -1}},
        {"pad", {4}, {{"pad", ints({2, 1})}, {"mode", str("reflect")}}, {7}, {2, 1, 0, 1, 2, 3, 2}},
        {"pad", {2, 2}, {{"pad", ints({1, 1})}, {"mode", str("replicate")}}, {2, 4}, {0, 0, 1, 1, 2, 2, 3, 3}},
        {"band_part", {3, 3}, {{"lower", i32(0)}, {"upper", i32(-1)}}, {3, 3}, {0, 1, 2, 0, 4, 5, 0, 0, 8}},
        {"band_part", {3, 3}, {{"lower", i32(1)}, {"upper", i32(0)}}, {3, 3}, {0, 0, 0, 3, 4, 0, 0, 7, 8}},
        {"cumsum", {2, 3}, {{"axis", i32(1)}}, {2, 3}, {0, 1, 3, 3, 7, 12}},
        {"cumsum",
         {4},
         {{"axis", i32(0)}, {"exclusive", boolean(true)}, {"reverse", boolean(true)}},
         {4},
         {6, 5, 3, 0}},
    });
}

// The three joins produce the same flat list by different routes: side by side in a row, rows
// taken alternately from a and b, and a new axis between rows and columns. They differ in shape,
// {2, 4}, {4, 2} and {2, 2, 2}.
TEST(ShapeOps, JoinAndSplitAlongAxes) {
    const std::vector<Feed> two{{"a", DType::fp32, {2, 2}, {0, 1, 2, 3}}, {"b", DType::fp32, {2, 2}, {4, 5, 6, 7}}};
    const auto concat =
        runOp("concat", two, {{"values", tuple({"a", "b"})}, {"axis", i32(-1)}}, {{"out", DType::fp32, {2, 4}}})[0];
    EXPECT_EQ(concat.values, (std::vector<float>{0, 1, 4, 5, 2, 3, 6, 7}));
    const auto interleaved =
        runOp("concat", two, {{"values", tuple({"a", "b"})}, {"axis", i32(0)}, {"interleave", boolean(true)}},
              {{"out", DType::fp32, {4, 2}}})[0];
    EXPECT_EQ(interleaved.values, (std::vector<float>{0, 1, 4, 5, 2, 3, 6, 7}));
    const auto stacked =
        runOp("stack", two, {{"values", tuple({"a", "b"})}, {"axis", i32(1)}}, {{"out", DType::fp32, {2, 2, 2}}})[0];
    EXPECT_EQ(stacked.values, (std::vector<float>{0, 1, 4, 5, 2, 3, 6, 7}));
    const auto parts = runOp("split", {{"x", DType::fp32, {2, 5}, iota(10)}},
                             {{"x", ref("x")}, {"split_sizes", ints({2, 3})}, {"axis", i32(1)}},
                             {{"p", DType::fp32, {2, 2}}, {"q", DType::fp32, {2, 3}}});
    // Columns 0 and 1 of both rows go to the first part and columns 2 to 4 to the second, so
    // neither part is one contiguous piece of the input.
    EXPECT_EQ(parts[0].values, (std::vector<float>{0, 1, 5, 6}));
    EXPECT_EQ(parts[1].values, (std::vector<float>{2, 3, 4, 7, 8, 9}));
    const auto halves =
        runOp("split", {{"x", DType::fp32, {4}, iota(4)}}, {{"x", ref("x")}, {"num_splits", i32(2)}, {"axis", i32(0)}},
              {{"p", DType::fp32, {2}}, {"q", DType::fp32, {2}}});
    EXPECT_EQ(halves[1].values, (std::vector<float>{2, 3}));
}

// x permuted like NumPy's transpose, element by element.
std::vector<float> naiveTranspose(const std::vector<float> &x, const Dims &shape, const Dims &perm) {
    // The strides step through x in its own axis order, while outShape is in permuted order. The
    // shape needs at least one axis, because size() - 1 is unsigned and would wrap for a scalar.
    Dims strides(shape.size(), 1), outShape;
    for (std::size_t d = shape.size() - 1; d-- > 0;)
        strides[d] = strides[d + 1] * shape[d + 1];
    for (auto axis : perm)
        outShape.push_back(shape[static_cast<std::size_t>(axis)]);
    std::vector<float> out(x.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        // Peels the output coordinates off k from the last axis backwards and weights each with
        // the stride of the input axis it came from. For shape {2, 3}, perm {1, 0} and k = 3: 3 %
        // 2 = 1 adds 3, the remaining 1 adds 1, so out[3] = x[4].
        std::int64_t rest = static_cast<std::int64_t>(k), offset = 0;
        for (std::size_t d = perm.size(); d-- > 0;) {
            offset += rest % outShape[d] * strides[static_cast<std::size_t>(perm[d])];
            rest /= outShape[d];
        }
        out[k] = x[static_cast<std::size_t>(offset)];
    }
    return out;
}

// Large enough to be split over threads, with extents that are no multiple of a tile or a vector; some
// permutations keep neighbouring axes together (and are copied as longer rows), others transpose.
TEST(ShapeOps, EveryTransposeOfALargeTensorMatchesTheNaiveOne) {
    const Dims shape{3, 33, 40, 11};
    const auto x = iota(3 * 33 * 40 * 11);
    // Must start sorted: next_permutation returns false after the last ordering, so a different
    // start would skip some of the 24.
    Dims perm{0, 1, 2, 3};
    do {
        Dims outShape;
        for (auto axis : perm)
            outShape.push_back(shape[static_cast<std::size_t>(axis)]);
        const auto out = runUnary("transpose", shape, x, {{"perm", ints(perm)}}, outShape);
        EXPECT_EQ(out.values, naiveTranspose(x, shape, perm)) << perm[0] << perm[1] << perm[2] << perm[3];
    } while (std::next_permutation(perm.begin(), perm.end()));
    // Repeats the check with int32 elements and a plain two-axis transpose, again with extents
    // that are not powers of two.
    const auto integers = runOp("transpose", {{"x", DType::int32, {70, 500}, iota(35000)}},
                                {{"x", ref("x")}, {"perm", ints({1, 0})}}, {{"out", DType::int32, {500, 70}}})[0];
    EXPECT_EQ(integers.values, naiveTranspose(iota(35000), {70, 500}, {1, 0}));
}

// An extent of 0 must give an empty result with the permuted shape, and a scalar with an empty
// perm keeps its one value. In slice_by_size a size of 0 means no rows, unlike -1, which means the
// rest.
TEST(ShapeOps, EmptyAndScalarTensorsCopyThroughTheShapeOperations) {
    runShapeCases({
        {"transpose", {0, 3}, {{"perm", ints({1, 0})}}, {3, 0}, {}},
        {"transpose", {}, {{"perm", ints({})}}, {}, {0}},
        {"slice_by_size", {4, 3}, {{"begin", ints({1, 0})}, {"size", ints({0, 3})}}, {0, 3}, {}},
        {"reverse", {1, 1, 3}, {{"axes", ints({0, 2})}}, {1, 1, 3}, {2, 1, 0}},
    });
    // A split size of 0 gives an empty part, and the other part then has to be the whole input.
    const auto parts = runOp("split", {{"x", DType::fp32, {2, 3}, iota(6)}},
                             {{"x", ref("x")}, {"split_sizes", ints({0, 3})}, {"axis", i32(1)}},
                             {{"p", DType::fp32, {2, 0}}, {"q", DType::fp32, {2, 3}}});
    EXPECT_TRUE(parts[0].values.empty());
    EXPECT_EQ(parts[1].values, iota(6));
}

// Slices, splits and joins of a tensor large enough to be split over threads, against index arithmetic.
TEST(ShapeOps, LargeSlicesSplitsAndJoinsMoveTheRightElements) {
    const Dims shape{4, 61, 150};
    const auto x = iota(4 * 61 * 150);
    // Since x counts up from 0, an element's value equals its flat index, so this gives the value
    // expected at (a, b, c).
    const auto at = [](std::int64_t a, std::int64_t b, std::int64_t c) { return float((a * 61 + b) * 150 + c); };

    // With stride -2 the rows run 60, 58, down to 2: the end, 0, is excluded, which leaves 30.
    // Columns 1 to 148 make 148.
    const auto sliced =
        runUnary("slice_by_index", shape, x,
                 {{"begin", ints({0, 60, 1})}, {"end", ints({4, 0, 149})}, {"stride", ints({1, -2, 1})}}, {4, 30, 148});
    std::vector<float> expected;
    for (std::int64_t a = 0; a < 4; ++a)
        for (std::int64_t b = 60; b > 0; b -= 2)
            for (std::int64_t c = 1; c < 149; ++c)
                expected.push_back(at(a, b, c));
    EXPECT_EQ(sliced.values, expected);

    // The step of 3 is on the last axis, so elements cannot be copied as whole rows; 150 / 3 = 50
    // remain in each.
    const auto strided =
        runUnary("slice_by_index", shape, x,
                 {{"begin", ints({1, 0, 0})}, {"end", ints({4, 61, 150})}, {"stride", ints({1, 1, 3})}}, {3, 61, 50});
    expected.clear();
    for (std::int64_t a = 1; a < 4; ++a)
        for (std::int64_t b = 0; b < 61; ++b)
            for (std::int64_t c = 0; c < 150; c += 3)
                expected.push_back(at(a, b, c));
    EXPECT_EQ(strided.values, expected);

    const auto parts = runOp("split", {{"x", DType::fp32, shape, x}},
                             {{"x", ref("x")}, {"split_sizes", ints({20, 41})}, {"axis", i32(1)}},
                             {{"p", DType::fp32, {4, 20, 150}}, {"q", DType::fp32, {4, 41, 150}}});
    expected.clear();
    // Checks the second part, which starts at row 20. The first part is checked through the joins
    // below, where it is the first operand.
    for (std::int64_t a = 0; a < 4; ++a)
        for (std::int64_t b = 20; b < 61; ++b)
            for (std::int64_t c = 0; c < 150; ++c)
                expected.push_back(at(a, b, c));
    EXPECT_EQ(parts[1].values, expected);

    for (bool interleave : {false, true}) {
        // The second operand counts up from -100000 and stays negative, so none of its elements
        // can be mistaken for one of the first operand.
        const auto joined = runOp(
            "concat",
            {{"a", DType::fp32, {4, 20, 150}, parts[0].values}, {"b", DType::fp32, {4, 20, 150}, iota(12000, -1e5f)}},
            {{"values", tuple({"a", "b"})}, {"axis", i32(1)}, {"interleave", boolean(interleave)}},
            {{"out", DType::fp32, {4, 40, 150}}})[0];
        for (std::int64_t a = 0; a < 4; ++a)
            for (std::int64_t b = 0; b < 40; ++b) {
                // Maps an output row to its source. Row 25 is row 5 of the second operand in a
                // plain join, 25 / 20 = 1 and 25 % 20 = 5, but row 12 of it when interleaved, 25 %
                // 2 = 1 and 25 / 2 = 12.
                const std::int64_t part = interleave ? b % 2 : b / 20, row = interleave ? b / 2 : b % 20;
                const float want = part == 0 ? at(a, row, 7) : -1e5f + float((a * 20 + row) * 150 + 7);
                // One column stands for each row. The ASSERT stops at the first mismatch instead
                // of reporting up to 160 rows.
                ASSERT_EQ(joined.values[static_cast<std::size_t>((a * 40 + b) * 150 + 7)], want)
                    << "interleave " << interleave << " at " << a << ", " << b;
            }
    }
}

TEST(ShapeOps, SliceUpdateWritesOnlyTheSlice) {
    // A begin of -1 on three columns means column 2, so the update covers the last column of both
    // rows and the other four values must stay as they were.
    const auto out = runOp("slice_update", {{"x", DType::fp32, {2, 3}, iota(6)}, {"u", DType::fp32, {2, 1}, {-1, -2}}},
                           {{"x", ref("x")}, {"update", ref("u")}, {"begin", ints({0, -1})}, {"end", ints({2, 3})}},
                           {{"out", DType::fp32, {2, 3}}})[0];
    EXPECT_EQ(out.values, (std::vector<float>{0, 1, -1, 3, 4, -2}));
}

TEST(ShapeOps, InconsistentOperandsFailThePrediction) {
    // In order: 6 elements do not divide by 4; an axis appears twice; a squeezed axis has extent
    // 2; 2 + 3 runs past 4; a squeezed index of 9 is out of range, where a plain slice bound would
    // be clamped; reflecting 3 needs more than 3 elements; axis 5 exceeds the new rank; and the
    // last two ask for 2^40 copies or padding elements.
    const std::vector<ShapeCase> bad{
        {"reshape", {2, 3}, {{"shape", ints({4, -1})}}, {4, 1}, {}},
        {"transpose", {2, 3}, {{"perm", ints({0, 0})}}, {2, 2}, {}},
        {"squeeze", {2, 3}, {{"axes", ints({0})}}, {3}, {}},
        {"slice_by_size", {4}, {{"begin", ints({2})}, {"size", ints({3})}}, {3}, {}},
        {"slice_by_index", {4}, {{"begin", ints({9})}, {"end", ints({10})}, {"squeeze_mask", bools({true})}}, {}, {}},
        {"pad", {3}, {{"pad", ints({3, 0})}, {"mode", str("reflect")}}, {6}, {}},
        {"expand_dims", {2}, {{"axes", ints({5})}}, {2, 1}, {}},
        {"tile", {2}, {{"reps", ints({std::int64_t{1} << 40})}}, {-1}, {}},
        {"pad", {2}, {{"pad", ints({std::int64_t{1} << 40, 0})}}, {-1}, {}},
    };
    // Runs each case by itself, so that one throwing does not hide another that fails to. The
    // expected values stay empty because they are not reached.
    for (const ShapeCase &c : bad)
        EXPECT_THROW(runShapeCases({c}), MLModelError) << c.op;
}

TEST(IndexingOps, GatherTakesRowsAndWrapsNegativeIndices) {
    const Feed x{"x", DType::fp32, {3, 2}, {10, 11, 20, 21, 30, 31}};
    const auto rows =
        runOp("gather", {x, {"i", DType::int32, {2, 2}, {2, 0, -1, 1}}},
              {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(0)}}, {{"out", DType::fp32, {2, 2, 2}}})[0];
    // The 2x2 indices replace axis 0, giving {2, 2, 2}, and -1 selects the last row, the same as
    // index 2.
    EXPECT_EQ(rows.values, (std::vector<float>{30, 31, 10, 11, 30, 31, 20, 21}));
    const auto columns =
        runOp("gather", {x, {"i", DType::int32, {1}, {1}}}, {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(-1)}},
              {{"out", DType::fp32, {3, 1}}})[0];
    EXPECT_EQ(columns.values, (std::vector<float>{11, 21, 31}));
    // With one batch dimension, each row uses its own index: 1, 0 and 1 pick 11, 20 and 31.
    const auto batched = runOp("gather", {x, {"i", DType::int32, {3, 1}, {1, 0, 1}}},
                               {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(1)}, {"batch_dims", i32(1)}},
                               {{"out", DType::fp32, {3, 1}}})[0];
    EXPECT_EQ(batched.values, (std::vector<float>{11, 20, 31}));
}

TEST(IndexingOps, OutOfRangeIndicesFailInsteadOfReadingOutside) {
    const Feed x{"x", DType::fp32, {3, 2}, {10, 11, 20, 21, 30, 31}};
    // For three rows the valid indices are -3 to 2, so 3 and -4 are the nearest misses on either
    // side, and 1e9 is far outside. The gather_nd case applies the index to the axis of extent 2,
    // where all three are out of range too.
    for (float index : {3.0f, -4.0f, 1e9f}) {
        EXPECT_THROW(runOp("gather", {x, {"i", DType::int32, {1}, {index}}},
                           {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(0)}}, {{"out", DType::fp32, {1, 2}}}),
                     MLModelError)
            << index;
        EXPECT_THROW(runOp("gather_nd", {x, {"i", DType::int32, {1, 2}, {0, index}}},
                           {{"x", ref("x")}, {"indices", ref("i")}}, {{"out", DType::fp32, {1}}}),
                     MLModelError)
            << index;
        EXPECT_THROW(runOp("gather_along_axis", {x, {"i", DType::int32, {1, 2}, {0, index}}},
                           {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(0)}}, {{"out", DType::fp32, {1, 2}}}),
                     MLModelError)
            << index;
    }
}

TEST(IndexingOps, ValidatedGatherRefusesNegativeIndicesFromIos17) {
    const Feed x{"x", DType::fp32, {3}, {10, 20, 30}};
    const Feed minusOne{"i", DType::int32, {1}, {-1}};
    const std::vector<std::pair<std::string, Value>> validated{
        {"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(0)}, {"validate_indices", boolean(true)}};
    // The same index of -1 is refused when validation is requested under ios17, yet wraps to the
    // last element, 30, in the ios16 call without that operand.
    EXPECT_THROW(runOp("gather", {x, minusOne}, validated, {{"out", DType::fp32, {1}}}, "ios17"), MLModelError);
    EXPECT_EQ(runOp("gather", {x, minusOne}, {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(0)}},
                    {{"out", DType::fp32, {1}}}, "ios16")[0]
                  .values,
              (std::vector<float>{30}));
}

TEST(IndexingOps, StringOperandsWhereNumbersBelongStayMemorySafe) {
    const Feed x{"x", DType::fp32, {3}, {10, 20, 30}};
    // One operand list carries the names the different operations look for, so each finds text
    // where it expects a number or a tensor.
    for (const char *op : {"add", "gather", "matmul", "select", "concat"}) {
        // Both a normal return and an MLModelError are accepted here; a crash or another kind of
        // exception fails the test.
        try {
            runOp(op, {x},
                  {{"x", ref("x")},
                   {"y", str("text")},
                   {"indices", str("text")},
                   {"cond", str("t")},
                   {"a", ref("x")},
                   {"b", str("t")},
                   {"values", tuple({"x"})},
                   {"axis", str("zero")}},
                  {{"out", DType::fp32, {3}}});
        } catch (const MLModelError &) {
        }
    }
}

TEST(IndexingOps, HugeFloatIndicesAreRefusedWithoutOverflow) {
    const Feed x{"x", DType::fp32, {3}, {10, 20, 30}};
    // 1e30 does not fit a 64-bit integer, and converting such a float is undefined in C++, so the
    // range has to be checked before the conversion.
    EXPECT_THROW(runOp("gather", {x, {"i", DType::fp32, {2}, {1e30f, -1e30f}}},
                       {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(0)}}, {{"out", DType::fp32, {2}}}),
                 MLModelError);
}

TEST(IndexingOps, ScattersCombineUpdatesByMode) {
    const Feed data{"d", DType::fp32, {3, 2}, {1, 1, 1, 1, 1, 1}};
    const Feed rowUpdates{"u", DType::fp32, {2, 2}, {5, 6, 7, 8}};
    const auto rows = runOp(
        "scatter", {data, {"i", DType::int32, {2}, {2, -3}}, rowUpdates},
        {{"data", ref("d")}, {"indices", ref("i")}, {"updates", ref("u")}, {"axis", i32(0)}, {"mode", str("add")}},
        {{"out", DType::fp32, {3, 2}}})[0];
    // Index 2 adds (5, 6) to the last row, and -3 wraps to row 0 and adds (7, 8), giving 6, 7 and
    // 8, 9 on top of the ones.
    EXPECT_EQ(rows.values, (std::vector<float>{8, 9, 1, 1, 6, 7}));
    const auto along = runOp(
        "scatter_along_axis", {data, {"i", DType::int32, {3, 1}, {1, 0, 1}}, {"u", DType::fp32, {3, 1}, {4, 5, 6}}},
        {{"data", ref("d")}, {"indices", ref("i")}, {"updates", ref("u")}, {"axis", i32(1)}, {"mode", str("update")}},
        {{"out", DType::fp32, {3, 2}}})[0];
    // Each row has its own column index: 4 goes to column 1 of row 0, 5 to column 0 of row 1, and
    // 6 to column 1 of row 2.
    EXPECT_EQ(along.values, (std::vector<float>{1, 4, 5, 1, 1, 6}));
    const auto points =
        runOp("scatter_nd", {data, {"i", DType::int32, {2, 2}, {0, 1, 2, 0}}, {"u", DType::fp32, {2}, {3, 4}}},
              {{"data", ref("d")}, {"indices", ref("i")}, {"updates", ref("u")}, {"mode", str("mul")}},
              {{"out", DType::fp32, {3, 2}}})[0];
    // The index pairs name single elements: (0, 1) is multiplied by 3 and (2, 0) by 4.
    EXPECT_EQ(points.values, (std::vector<float>{1, 3, 1, 1, 4, 1}));
    // Out-of-range indices and mismatched updates fail instead of writing outside.
    EXPECT_THROW(runOp("scatter", {data, {"i", DType::int32, {2}, {3, 0}}, rowUpdates},
                       {{"data", ref("d")}, {"indices", ref("i")}, {"updates", ref("u")}},
                       {{"out", DType::fp32, {3, 2}}}),
                 MLModelError);
    // The row is valid but column 2 is not, so each part of an index pair needs its own check.
    EXPECT_THROW(runOp("scatter_nd", {data, {"i", DType::int32, {1, 2}, {0, 2}}, {"u", DType::fp32, {1}, {3}}},
                       {{"data", ref("d")}, {"indices", ref("i")}, {"updates", ref("u")}},
                       {{"out", DType::fp32, {3, 2}}}),
                 MLModelError);
    // The index is valid, but there are two rows of updates for a single index.
    EXPECT_THROW(runOp("scatter", {data, {"i", DType::int32, {1}, {0}}, rowUpdates},
                       {{"data", ref("d")}, {"indices", ref("i")}, {"updates", ref("u")}},
                       {{"out", DType::fp32, {3, 2}}}),
                 MLModelError);
}

TEST(IndexingOps, GatherAlongAxisAndGatherNd) {
    const Feed x{"x", DType::fp32, {2, 3}, {0, 1, 2, 3, 4, 5}};
    const auto along =
        runOp("gather_along_axis", {x, {"i", DType::int32, {2, 2}, {2, 0, -1, 1}}},
              {{"x", ref("x")}, {"indices", ref("i")}, {"axis", i32(1)}}, {{"out", DType::fp32, {2, 2}}})[0];
    // Row 0 takes columns 2 and 0. In row 1, -1 wraps to column 2, which holds 5, and index 1
    // gives 4.
    EXPECT_EQ(along.values, (std::vector<float>{2, 0, 5, 4}));
    const auto points = runOp("gather_nd", {x, {"i", DType::int32, {2, 2}, {1, 2, 0, -3}}},
                              {{"x", ref("x")}, {"indices", ref("i")}}, {{"out", DType::fp32, {2}}})[0];
    EXPECT_EQ(points.values, (std::vector<float>{5, 0}));
    // An index shorter than the rank selects everything along the remaining axes, here the whole
    // of row 1.
    const auto row = runOp("gather_nd", {x, {"i", DType::int32, {1, 1}, {1}}}, {{"x", ref("x")}, {"indices", ref("i")}},
                           {{"out", DType::fp32, {1, 3}}})[0];
    EXPECT_EQ(row.values, (std::vector<float>{3, 4, 5}));
}

TEST(TensorOps, RangeAndFillMakeNewTensors) {
    const auto range =
        runOp("range_1d", {{"s", DType::fp32, {}, {1}}}, {{"start", ref("s")}, {"end", f32(2)}, {"step", f32(0.25f)}},
              {{"out", DType::fp32, {4}}})[0];
    // The end is excluded: (2 - 1) / 0.25 = 4 values, the last of them 1.75.
    EXPECT_EQ(range.values, (std::vector<float>{1, 1.25f, 1.5f, 1.75f}));
    // Counting down also stops before the end: after 5, 3, 1 the next value, -1, would be past 0.
    const auto down = runOp("range_1d", {{"s", DType::int32, {}, {5}}},
                            {{"start", ref("s")}, {"end", i32(0)}, {"step", i32(-2)}}, {{"out", DType::int32, {3}}})[0];
    EXPECT_EQ(down.values, (std::vector<float>{5, 3, 1}));
    const auto filled = runOp("fill", {{"s", DType::int32, {2}, {2, 2}}}, {{"shape", ref("s")}, {"value", f32(7)}},
                              {{"out", DType::fp32, {2, 2}}})[0];
    EXPECT_EQ(filled.values, (std::vector<float>{7, 7, 7, 7}));
    // Three extents of 2^20 ask for 2^60 elements, which must be refused with an MLModelError. The
    // declared extents are left open, so the size is known only from the fed shape.
    EXPECT_THROW(runOp("fill", {{"s", DType::int32, {3}, {1 << 20, 1 << 20, 1 << 20}}},
                       {{"shape", ref("s")}, {"value", f32(7)}}, {{"out", DType::fp32, {-1, -1, -1}}}),
                 MLModelError);
}

} // namespace
} // namespace sonvale::platform::ml
