/*
 * Runs tensor operations through the test harness and compares their results with references
 * computed independently in C++. In the table-driven tests a row names the operation, its operands
 * and the wanted values; runUnary or runOp executes it, and the result is judged per element.
 * Selections, truth values, casts and half rounding are compared exactly, other float results
 * within a tolerance. The last two tests write a chain of steps with ModelWriter instead, because
 * overwriting an operand or passing the memory limit shows only across several steps.
 */
#include "OpHarness.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::runOp;
using testing::runUnary;
using Operands = std::vector<std::pair<std::string, Value>>;

// The tolerance is relative above magnitude 1 and absolute below it: with 1e-6, a wanted 300 may
// be off by 3e-4, a wanted 0.25 by 1e-6. Without the floor of 1, a wanted 0 would allow no error
// at all.
void expectNear(const std::vector<float> &actual, const std::vector<float> &expected, const std::string &label,
                float tolerance = 1e-6f) {
    // A fatal assertion returns from this helper only, which keeps the loop from reading past a
    // shorter result; the calling test goes on, already marked as failed.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // NaN and infinity need branches of their own: NaN is near nothing, itself included, and
        // an infinite expectation would make the tolerance infinite, so that a finite result could
        // pass.
        if (std::isnan(expected[k]))
            EXPECT_TRUE(std::isnan(actual[k])) << label << " [" << k << "]";
        else if (std::isinf(expected[k]))
            EXPECT_EQ(actual[k], expected[k]) << label << " [" << k << "]";
        else
            EXPECT_NEAR(actual[k], expected[k], tolerance * std::max(1.0f, std::fabs(expected[k])))
                << label << " [" << k << "]";
    }
}

TEST(ElementwiseOps, UnaryMatchesTheMathLibrary) {
    // Both signs, zero and two ties: under the default rounding mode nearbyint takes -0.5 to -0
    // and 1.5 to 2, so a "round" that moves halves away from zero fails at -0.5 with -1.
    const std::vector<float> x{-2.0f, -0.5f, 0.0f, 1.5f};
    struct Case {
        std::string op;
        Operands operands;
        // A plain function pointer suffices because no reference in this table captures anything.
        double (*reference)(double);
    };
    const Case cases[] = {
        {"abs", {}, [](double v) { return std::fabs(v); }},
        {"relu", {}, [](double v) { return v > 0 ? v : 0; }},
        {"tanh", {}, [](double v) { return std::tanh(v); }},
        {"sigmoid", {}, [](double v) { return 1 / (1 + std::exp(-v)); }},
        {"silu", {}, [](double v) { return v / (1 + std::exp(-v)); }},
        {"exp", {}, [](double v) { return std::exp(v); }},
        {"floor", {}, [](double v) { return std::floor(v); }},
        {"ceil", {}, [](double v) { return std::ceil(v); }},
        {"round", {}, [](double v) { return std::nearbyint(v); }},
        {"sign", {}, [](double v) { return double((v > 0) - (v < 0)); }},
        {"square", {}, [](double v) { return v * v; }},
        {"erf", {}, [](double v) { return std::erf(v); }},
        {"sin", {}, [](double v) { return std::sin(v); }},
        {"cos", {}, [](double v) { return std::cos(v); }},
        {"softplus", {}, [](double v) { return std::log1p(std::exp(v)); }},
        {"leaky_relu", {{"alpha", f32(0.25f)}}, [](double v) { return v >= 0 ? v : 0.25 * v; }},
        {"elu", {{"alpha", f32(1.0f)}}, [](double v) { return v > 0 ? v : std::exp(v) - 1; }},
        {"clip", {{"alpha", f32(-1.0f)}, {"beta", f32(1.0f)}}, [](double v) { return std::clamp(v, -1.0, 1.0); }},
        {"gelu", {{"mode", str("EXACT")}}, [](double v) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }},
        {"gelu",
         {{"mode", str("TANH_APPROXIMATION")}},
         [](double v) { return 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v))); }},
    };
    for (const Case &c : cases) {
        std::vector<float> expected;
        // The reference works in double and is narrowed once at the end, so its own rounding stays
        // well below the tolerance.
        for (float v : x)
            expected.push_back(static_cast<float>(c.reference(v)));
        expectNear(runUnary(c.op, {4}, x, c.operands, {4}).values, expected, c.op);
    }
}

// Values across every range the float activations treat differently: a linear sweep through the
// overflow and underflow edges, magnitudes from subnormal to large, and the special values. An odd
// count longer than one thread's share.
std::vector<float> activationInputs() {
    std::vector<float> values;
    // Steps of about 0.0037 from -110 to 110, with k = 30000 landing exactly on 0.
    for (int k = 0; k <= 60000; ++k)
        values.push_back(-110.0f + 220.0f * static_cast<float>(k) / 60000.0f);
    for (int k = 0; k < 10001; ++k) {
        // Evenly spaced exponents give about 3.8e-44, a subnormal, at k = 0 and about 148 at k =
        // 10000, which covers the tiny arguments the linear sweep steps over.
        const float magnitude = std::exp(-100.0f + 105.0f * static_cast<float>(k) / 10000.0f);
        values.push_back(magnitude);
        values.push_back(-magnitude);
    }
    // e^88.72 still fits in a float and e^88.73 does not; e^-87.33 is just above the smallest
    // normal float, and e^-103.9 still rounds up to the smallest subnormal instead of 0. The
    // literal 1e-45f is itself that smallest subnormal.
    for (float special : {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-45f, -1e-45f, 88.72f, 88.73f, -87.33f, -103.9f})
        values.push_back(special);
    return values;
}

TEST(ElementwiseOps, FloatActivationsStayWithinAFewUlpOfDouble) {
    const std::vector<float> x = activationInputs();
    const double root2 = std::sqrt(2.0), tanhScale = std::sqrt(2 / M_PI);
    struct Case {
        std::string op;
        Operands operands;
        // std::function rather than a pointer, since several references capture the helpers and
        // constants declared in this test.
        std::function<double(double)> reference;
        // An inner argument u the operation computes in float before taking e^u, which scales the
        // argument's rounding error (an ulp or two) by |u|: the tolerance grows by 2 |u| ulp.
        std::function<double(double)> argument = [](double) { return 0.0; };
    };
    const auto sigmoid = [](double v) { return 1 / (1 + std::exp(-v)); };
    // silu and gelu scale v by a gate that closes at −∞: their limit there is 0, not ∞ · 0.
    const auto gated = [](double v, double gate) { return gate == 0 ? 0.0 : v * gate; };
    // The references are written to stay accurate in double. For gelu, 1 + erf would cancel to 0
    // far below zero, so erfc is used, and 0.5 (1 + tanh u) becomes sigmoid(2u). Softplus keeps
    // its exponent at or below 0: at v = 2 it is log1p(e^-2) + 2 = 2.127. NaN follows the
    // comparisons: relu's v > 0 is false for it, which makes 0 the wanted result, while the
    // argument order of max and min in clip carries NaN through.
    const Case cases[] = {
        {"relu", {}, [](double v) { return v > 0 ? v : 0; }},
        {"sigmoid", {}, sigmoid},
        {"silu", {}, [&](double v) { return gated(v, sigmoid(v)); }},
        {"exp", {}, [](double v) { return std::exp(v); }},
        {"tanh", {}, [](double v) { return std::tanh(v); }},
        {"erf", {}, [](double v) { return std::erf(v); }},
        {"sqrt", {}, [](double v) { return std::sqrt(v); }},
        {"rsqrt", {{"epsilon", f32(1e-6f)}}, [](double v) { return 1 / std::sqrt(v + double(1e-6f)); }},
        {"leaky_relu", {{"alpha", f32(0.125f)}}, [](double v) { return v >= 0 ? v : 0.125 * v; }},
        {"clip", {{"alpha", f32(-2)}, {"beta", f32(3)}}, [](double v) { return std::min(std::max(v, -2.0), 3.0); }},
        {"softplus", {}, [](double v) { return std::log1p(std::exp(-std::fabs(v))) + std::max(v, 0.0); }},
        {"elu", {{"alpha", f32(0.5f)}}, [](double v) { return v > 0 ? v : 0.5 * std::expm1(v); }},
        {"gelu", {{"mode", str("EXACT")}}, [&](double v) { return gated(v, 0.5 * std::erfc(-v / root2)); }},
        {"gelu",
         {{"mode", str("TANH_APPROXIMATION")}},
         [&](double v) { return gated(v, sigmoid(2 * tanhScale * (v + 0.044715 * v * v * v))); },
         [&](double v) { return 2 * tanhScale * (v + 0.044715 * v * v * v); }},
        {"gelu",
         {{"mode", str("SIGMOID_APPROXIMATION")}},
         [&](double v) { return gated(v, sigmoid(1.702 * v)); },
         [](double v) { return 1.702 * v; }},
    };
    const Dims shape{static_cast<std::int64_t>(x.size())};
    for (const Case &c : cases) {
        const auto actual = runUnary(c.op, shape, x, c.operands, shape).values;
        ASSERT_EQ(actual.size(), x.size()) << c.op;
        int failures = 0;
        // Stops after five mismatches per operation, so a broken kernel does not print tens of
        // thousands of lines.
        for (std::size_t k = 0; k < x.size() && failures < 5; ++k) {
            // Narrowing also decides where infinity is wanted: e^88.73 is finite in double but
            // becomes infinite as a float.
            const auto expected = static_cast<float>(c.reference(x[k]));
            const double ulps = 4 + 2 * std::fabs(c.argument(x[k]));
            // A zero is wanted as zero, even where an infinite argument would make the ulp count infinite.
            const double tolerance = expected == 0 ? 1e-37 : ulps * FLT_EPSILON * std::fabs(expected) + 1e-37;
            // Infinities are compared with ==, which also checks the sign; subtracting two equal
            // ones would give NaN and fail.
            const bool same = std::isnan(expected)   ? std::isnan(actual[k])
                              : std::isinf(expected) ? actual[k] == expected
                                                     : std::fabs(actual[k] - expected) <= tolerance;
            if (!same) {
                ++failures;
                ADD_FAILURE() << c.op << "(" << x[k] << ") = " << actual[k] << ", want " << expected;
            }
        }
    }
}

TEST(ElementwiseOps, EpsilonOperandsShiftLogRsqrtAndInverse) {
    // Epsilon is added before the function is applied: with 1 the logarithms are those of 2 and 5.
    // With 0 the operand is used as it is, so log 0 must come out as -∞ rather than a clamped
    // finite number.
    const std::vector<float> x{1.0f, 4.0f};
    expectNear(runUnary("log", {2}, x, {{"epsilon", f32(1.0f)}}, {2}).values, {std::log(2.0f), std::log(5.0f)}, "log");
    expectNear(runUnary("log", {2}, {0.0f, 1.0f}, {{"epsilon", f32(0.0f)}}, {2}).values, {-INFINITY, 0.0f},
               "log eps 0");
    expectNear(runUnary("rsqrt", {2}, x, {{"epsilon", f32(0.0f)}}, {2}).values, {1.0f, 0.5f}, "rsqrt");
    expectNear(runUnary("inverse", {2}, x, {{"epsilon", f32(0.0f)}}, {2}).values, {1.0f, 0.25f}, "inverse");
}

TEST(ElementwiseOps, BinaryOpsBroadcastLikeNumPy) {
    struct Case {
        std::string op;
        Dims xShape;
        std::vector<float> x;
        Dims yShape;
        std::vector<float> y;
        Dims outShape;
        std::vector<float> expected;
    };
    // An empty shape is a scalar, and axes of length 1 stretch: [2, 1] times [1, 3] gives [2, 3].
    // floor_div rounds towards -∞, so -7 / 2 is -4, and mod takes the sign of the divisor: -7 mod
    // 3 is -7 - 3 · (-3) = 2, and 7 mod -3 is -2. C++ integer division and fmod would give -3, -1
    // and 1 there.
    const Case cases[] = {
        {"add", {2, 3}, {1, 2, 3, 4, 5, 6}, {3}, {10, 20, 30}, {2, 3}, {11, 22, 33, 14, 25, 36}},
        {"mul", {2, 1}, {2, 3}, {1, 3}, {1, 10, 100}, {2, 3}, {2, 20, 200, 3, 30, 300}},
        {"sub", {3}, {5, 6, 7}, {}, {1}, {3}, {4, 5, 6}},
        {"sub", {}, {1}, {2, 2}, {1, 2, 3, 4}, {2, 2}, {0, -1, -2, -3}},
        {"real_div", {2}, {1, -3}, {2}, {4, 2}, {2}, {0.25f, -1.5f}},
        {"floor_div", {4}, {7, -7, 7, -7}, {4}, {2, 2, -2, -2}, {4}, {3, -4, -4, 3}},
        {"mod", {4}, {7, -7, 7, -7}, {4}, {3, 3, -3, -3}, {4}, {1, 2, -2, -1}},
        {"pow", {3}, {2, 9, 4}, {3}, {3, 0.5f, -1}, {3}, {8, 3, 0.25f}},
        {"maximum", {2, 2}, {1, 5, -1, 0}, {2}, {2, 2}, {2, 2}, {2, 5, 2, 2}},
        {"minimum", {2, 2}, {1, 5, -1, 0}, {2, 1}, {0, -5}, {2, 2}, {0, 0, -5, -5}},
    };
    for (const Case &c : cases) {
        const auto out = runOp(c.op, {{"x", DType::fp32, c.xShape, c.x}, {"y", DType::fp32, c.yShape, c.y}},
                               {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::fp32, c.outShape}})[0];
        EXPECT_EQ(out.shape, c.outShape) << c.op;
        expectNear(out.values, c.expected, c.op);
    }
}

TEST(ElementwiseOps, ComparisonsAndLogicYieldBooleans) {
    struct Case {
        std::string op;
        std::vector<float> expected;
    };
    // The pairs 1, 2 and 3, 2 tell logical from bitwise operations: 1 & 2 is 0 and 3 ^ 2 is 1, yet
    // logical_and must yield 1 and logical_xor 0, because a nonzero number counts as true.
    const std::vector<float> x{1, 2, 3, 0}, y{2, 2, 2, 0};
    for (const Case &c : {Case{"less", {1, 0, 0, 0}},
                          {"less_equal", {1, 1, 0, 1}},
                          {"greater", {0, 0, 1, 0}},
                          {"greater_equal", {0, 1, 1, 1}},
                          {"equal", {0, 1, 0, 1}},
                          {"not_equal", {1, 0, 1, 0}},
                          {"logical_and", {1, 1, 1, 0}},
                          {"logical_or", {1, 1, 1, 0}},
                          {"logical_xor", {0, 0, 0, 0}}}) {
        const auto out = runOp(c.op, {{"x", DType::fp32, {4}, x}, {"y", DType::fp32, {4}, y}},
                               {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::boolean, {4}}})[0];
        EXPECT_EQ(out.values, c.expected) << c.op;
    }
    // 5 counts as true just as 1 does, so both invert to 0.
    const auto inverted = runOp("logical_not", {{"x", DType::int32, {3}, {0, 1, 5}}}, {{"x", ref("x")}},
                                {{"out", DType::boolean, {3}}})[0];
    EXPECT_EQ(inverted.values, (std::vector<float>{1, 0, 0}));
}

TEST(ElementwiseOps, SelectBroadcastsConditionAndBranches) {
    // The [2, 1] condition picks a whole row at a time: row 0 takes the vector a, row 1 the scalar
    // b repeated three times.
    const auto out =
        runOp("select",
              {{"c", DType::boolean, {2, 1}, {1, 0}}, {"a", DType::fp32, {3}, {1, 2, 3}}, {"b", DType::fp32, {}, {-1}}},
              {{"cond", ref("c")}, {"a", ref("a")}, {"b", ref("b")}}, {{"out", DType::fp32, {2, 3}}})[0];
    EXPECT_EQ(out.values, (std::vector<float>{1, 2, 3, -1, -1, -1}));
}

TEST(ElementwiseOps, DeclaredHalfPrecisionRoundsToNearestEven) {
    // 1 + 2^-11 is halfway between two halves and rounds to the even one (1); 1 + 3·2^-11 rounds up.
    const float tie = 1.0f + std::ldexp(1.0f, -11);
    const auto out = runOp(
        "add",
        {{"x", DType::fp16, {2}, {1, 1}}, {"y", DType::fp32, {2}, {std::ldexp(1.0f, -11), 3 * std::ldexp(1.0f, -11)}}},
        {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::fp16, {2}}})[0];
    // Halves at 1 are 2^-10 apart, so 3 · 2^-11 lies midway between one and two steps; two is the
    // even count, hence 2^-9.
    EXPECT_EQ(out.values, (std::vector<float>{1.0f, 1.0f + std::ldexp(1.0f, -9)}));
    EXPECT_NE(out.values[0], tie);
    // The largest finite half is 65504, and 70000 is too far above it to round back, so the
    // product becomes infinite.
    const auto overflow = runUnary("mul", {1}, {70000}, {{"y", f32(1)}}, {1}, DType::fp16);
    EXPECT_TRUE(std::isinf(overflow.values[0]));
}

TEST(ElementwiseOps, CastTruncatesRoundsAndTestsTruth) {
    // int32 drops the fraction towards zero, so -1.7 gives -1 and not -2, while bool asks only
    // whether the value is nonzero. For fp16, 2^-12 is a quarter of the spacing at 1, so the last
    // value falls back to 1.
    const std::vector<float> x{-1.7f, 0.0f, 2.9f, 1.0f + std::ldexp(1.0f, -12)};
    struct Case {
        std::string dtype;
        DType type;
        std::vector<float> expected;
    };
    for (const Case &c : {Case{"int32", DType::int32, {-1, 0, 2, 1}},
                          {"bool", DType::boolean, {1, 0, 1, 1}},
                          {"fp16", DType::fp16, {-1.7001953125f, 0, 2.900390625f, 1}}}) {
        EXPECT_EQ(runUnary("cast", {4}, x, {{"dtype", str(c.dtype)}}, {4}, c.type).values, c.expected) << c.dtype;
    }
    // An unknown type name has to raise an error instead of falling back to some default type.
    EXPECT_THROW(runUnary("cast", {4}, x, {{"dtype", str("complex")}}, {4}), MLModelError);
}

TEST(ElementwiseOps, IntegerDivisionByZeroFailsThePrediction) {
    // An integer has no infinity to return, and dividing by zero is undefined in C++, so the
    // kernel must test the divisor and throw.
    EXPECT_THROW(runOp("floor_div", {{"x", DType::int32, {1}, {3}}, {"y", DType::int32, {1}, {0}}},
                       {{"x", ref("x")}, {"y", ref("y")}}, {{"out", DType::int32, {1}}}),
                 MLModelError);
}

// Activations write over an intermediate that no later step reads; a value still read later, and the
// caller's input, keep their values.
TEST(ElementwiseOps, ActivationsReuseOnlyValuesNothingElseReads) {
    const Dims shape{2, 5};
    // Should tanh overwrite a, the sum would show it: for x = 0.5, a is 1 and s must be 1 + 0.762
    // = 1.762, whereas a lost a would give 0.762 twice, 1.523.
    const std::vector<float> x{-3.0f, -1.0f, -0.5f, -0.1f, 0.0f, 0.1f, 0.5f, 1.0f, 2.0f, 4.0f};
    ModelWriter model;
    model.input("x", DType::fp32, shape)
        .op("mul", {{"x", ref("x")}, {"y", f32(2.0f)}}, {{"a", DType::fp32, shape}})
        .op("tanh", {{"x", ref("a")}}, {{"t", DType::fp32, shape}}) // a is read again below
        .op("add", {{"x", ref("a")}, {"y", ref("t")}}, {{"s", DType::fp32, shape}})
        .op("relu", {{"x", ref("s")}}, {{"r", DType::fp32, shape}}) // s is read nowhere else
        .op("exp", {{"x", ref("x")}}, {{"e", DType::fp32, shape}})  // the caller's input
        .output("r")
        .output("e");
    const auto loaded = testing::loadWritten(model);
    const MLMultiArray input = testing::makeArray(shape, x);
    for (int round = 0; round < 2; ++round) { // the second round runs on recycled buffers
        const auto result = loaded->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}));
        std::vector<float> rectified, exponential;
        for (float v : x) {
            rectified.push_back(std::max(0.0f, 2 * v + std::tanh(2 * v)));
            exponential.push_back(std::exp(v));
        }
        expectNear(result->multiArray("r")->toFloats(), rectified, "relu(2x + tanh 2x)", 1e-5f);
        expectNear(result->multiArray("e")->toFloats(), exponential, "exp x", 1e-5f);
        // Both mul and exp read the caller's array; a write through it would also spoil the second
        // round, which passes the same array.
        EXPECT_EQ(input.toFloats(), x);
    }
}

// Writing over the operand means a chain of activations needs no second buffer: with room for one
// 16 KB value only, the prediction still fits.
TEST(ElementwiseOps, AnActivationOverAValueNothingElseReadsNeedsNoSecondBuffer) {
    constexpr std::int64_t count = 4096;
    std::vector<float> ramp(count);
    // Running from -2048 to 2047 puts values on both sides of relu's bend: after adding 0.5, k =
    // 2047 gives -0.5 and so 0, and k = 2048 gives 0.5 and so tanh 0.5.
    for (std::int64_t k = 0; k < count; ++k)
        ramp[static_cast<std::size_t>(k)] = static_cast<float>(k - count / 2);
    ModelWriter model;
    model.input("x", DType::fp32, {1})
        .constant("c", DType::fp32, {count}, ramp)
        .op("add", {{"x", ref("x")}, {"y", ref("c")}}, {{"a", DType::fp32, {count}}})
        .op("relu", {{"x", ref("a")}}, {{"r", DType::fp32, {count}}})
        .op("tanh", {{"x", ref("r")}}, {{"t", DType::fp32, {count}}})
        .output("t");
    MLModelConfiguration configuration;
    // One value takes 4096 · 4 = 16384 bytes and the limit is half as much again, 24576; two
    // values alive together would need 32768 and fail.
    configuration.predictionMemoryLimitBytes = count * 4 * 3 / 2;
    const auto loaded = testing::loadWritten(model, configuration);
    const auto result =
        loaded->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(testing::makeArray({1}, {0.5f}))}}));
    std::vector<float> expected;
    for (float v : ramp)
        expected.push_back(std::tanh(std::max(0.0f, v + 0.5f)));
    expectNear(result->multiArray("t")->toFloats(), expected, "tanh(relu(x + c))", 1e-5f);
}

} // namespace
} // namespace sonvale::platform::ml
