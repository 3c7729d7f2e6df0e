#include "NaiveReference.hpp"
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using reference::Conv2d;
using testing::expectClose;
using testing::randomValues;

// Residual blocks as a converter writes them: the interpreter folds the add and the relu after a
// convolution into it, which must give exactly what the separate steps give.
// Two images, so that what is folded in lands on each image's own outputs.
constexpr std::int64_t kBatch = 2, kChannels = 16, kHeight = 7, kWidth = 9;
const Dims kMap{kBatch, kChannels, kHeight, kWidth};

std::vector<float> plus(std::vector<float> a, const std::vector<float> &b) {
    for (std::size_t k = 0; k < a.size(); ++k)
        a[k] += b[k];
    return a;
}

std::vector<float> rectified(std::vector<float> values) {
    for (float &v : values)
        v = std::max(v, 0.0f);
    return values;
}

Conv2d convolution(std::int64_t kernel) {
    const std::int64_t pad = kernel / 2;
    return {kBatch, kChannels, kHeight, kWidth, kChannels, kernel, kernel, 1, 1, 1, 1, 1, pad, pad, pad, pad};
}

std::map<std::string, std::vector<float>> predict(const ModelWriter &model, const std::vector<float> &x,
                                                  const std::vector<std::string> &outputs) {
    const auto loaded = testing::loadWritten(model);
    const std::map<std::string, MLMultiArray> inputs{{"x", testing::makeArray(kMap, x, MLMultiArrayDataType::float32)}};
    const auto result = loaded->prediction(MLDictionaryFeatureProvider(inputs));
    std::map<std::string, std::vector<float>> values;
    for (const auto &name : outputs)
        values[name] = result->multiArray(name)->toFloats();
    return values;
}

TEST(FusedConvolution, AResidualAddAndReluFoldIntoTheConvolution) {
    const auto x = randomValues(kBatch * kChannels * kHeight * kWidth, 1);
    const auto w = randomValues(kChannels * kChannels * 9, 2);
    ModelWriter model;
    model.input("x", DType::fp32, kMap)
        .constant("w", DType::fp32, {kChannels, kChannels, 3, 3}, w)
        .op("conv", {{"x", ref("x")}, {"weight", ref("w")}, {"pad_type", str("same")}}, {{"c", DType::fp32, kMap}})
        .op("add", {{"x", ref("c")}, {"y", ref("x")}}, {{"s", DType::fp32, kMap}})
        .op("relu", {{"x", ref("s")}}, {{"r", DType::fp32, kMap}})
        .output("r");
    const auto expected = rectified(plus(reference::conv2d(convolution(3), x, w, {}), x));
    expectClose(predict(model, x, {"r"})["r"], expected, "conv + x, relu");
}

TEST(FusedConvolution, AValueAnotherStepStillReadsIsLeftAsItWas) {
    // c1 is also a result, so only the later convolution takes the add (with c1 as its addend) and the
    // relu, after its bias; c1 itself must come out unrectified.
    const auto x = randomValues(kBatch * kChannels * kHeight * kWidth, 3);
    const auto w1 = randomValues(kChannels * kChannels * 9, 4), w2 = randomValues(kChannels * kChannels * 25, 5);
    const auto b2 = randomValues(kChannels, 6);
    ModelWriter model;
    model.input("x", DType::fp32, kMap)
        .constant("w1", DType::fp32, {kChannels, kChannels, 3, 3}, w1)
        .constant("w2", DType::fp32, {kChannels, kChannels, 5, 5}, w2)
        .constant("b2", DType::fp32, {kChannels}, b2)
        .op("conv", {{"x", ref("x")}, {"weight", ref("w1")}, {"pad_type", str("same")}}, {{"c1", DType::fp32, kMap}})
        .op("conv", {{"x", ref("x")}, {"weight", ref("w2")}, {"bias", ref("b2")}, {"pad_type", str("same")}},
            {{"c2", DType::fp32, kMap}})
        .op("add", {{"x", ref("c1")}, {"y", ref("c2")}}, {{"s", DType::fp32, kMap}})
        .op("relu", {{"x", ref("s")}}, {{"r", DType::fp32, kMap}})
        .output("r")
        .output("c1");
    const auto c1 = reference::conv2d(convolution(3), x, w1, {});
    const auto c2 = reference::conv2d(convolution(5), x, w2, b2);
    auto results = predict(model, x, {"r", "c1"});
    expectClose(results["c1"], c1, "c1 unchanged");
    expectClose(results["r"], rectified(plus(c1, c2)), "c1 + conv with bias, relu");
}

TEST(FusedConvolution, AReluAloneFoldsIntoTheColumnForm) {
    const auto x = randomValues(kBatch * kChannels * kHeight * kWidth, 7);
    const auto w = randomValues(kChannels * kChannels * 25, 8);
    ModelWriter model;
    model.input("x", DType::fp32, kMap)
        .constant("w", DType::fp32, {kChannels, kChannels, 5, 5}, w)
        .op("conv", {{"x", ref("x")}, {"weight", ref("w")}, {"pad_type", str("same")}}, {{"c", DType::fp32, kMap}})
        .op("relu", {{"x", ref("c")}}, {{"r", DType::fp32, kMap}})
        .output("r");
    expectClose(predict(model, x, {"r"})["r"], rectified(reference::conv2d(convolution(5), x, w, {})), "relu");
}

// A learned front end as a converter writes it: conv -> abs -> max_pool over time. The interpreter runs
// the three as one step over stretches of time (a few hundred convolution positions each), which must
// give what the separate steps give, wherever a stretch ends inside a pooling window.
struct ConvAbsPoolCase {
    const char *label;
    std::int64_t batch, inChannels, length, outChannels, kernel, stride, dilation, groups;
    std::vector<std::int64_t> convPad; // empty for "valid"
    bool bias;
    std::int64_t poolKernel, poolStride;
    std::string poolPadType;
    std::vector<std::int64_t> poolPad;
    bool ceilMode;
};

struct ConvAbsPoolModel {
    writer::ModelWriter model;
    Dims input;
    std::vector<float> x;
};

// `alsoReturnTheMagnitudes` makes abs's result a model output too, which keeps the three steps apart.
ConvAbsPoolModel convAbsPoolModel(const ConvAbsPoolCase &c, bool alsoReturnTheMagnitudes) {
    const std::int64_t perGroup = c.inChannels / c.groups;
    ConvAbsPoolModel built;
    built.input = {c.batch, c.inChannels, c.length};
    built.x = randomValues(c.batch * c.inChannels * c.length, 11);
    const Dims unknown{-1, -1, -1};
    std::vector<std::pair<std::string, Value>> convOperands{{"x", ref("x")},
                                                            {"weight", ref("w")},
                                                            {"strides", ints({c.stride})},
                                                            {"dilations", ints({c.dilation})},
                                                            {"groups", writer::i32(c.groups)}};
    if (c.convPad.empty()) {
        convOperands.emplace_back("pad_type", str("valid"));
    } else {
        convOperands.emplace_back("pad_type", str("custom"));
        convOperands.emplace_back("pad", ints(c.convPad));
    }
    std::vector<std::pair<std::string, Value>> poolOperands{{"x", ref("a")},
                                                            {"kernel_sizes", ints({c.poolKernel})},
                                                            {"strides", ints({c.poolStride})},
                                                            {"pad_type", str(c.poolPadType)},
                                                            {"ceil_mode", boolean(c.ceilMode)}};
    if (!c.poolPad.empty())
        poolOperands.emplace_back("pad", ints(c.poolPad));
    built.model.input("x", DType::fp32, built.input)
        .constant("w", DType::fp32, {c.outChannels, perGroup, c.kernel},
                  randomValues(c.outChannels * perGroup * c.kernel, 12));
    if (c.bias) {
        built.model.constant("b", DType::fp32, {c.outChannels}, randomValues(c.outChannels, 13));
        convOperands.emplace_back("bias", ref("b"));
    }
    built.model.op("conv", convOperands, {{"m", DType::fp32, unknown}})
        .op("abs", {{"x", ref("m")}}, {{"a", DType::fp32, unknown}})
        .op("max_pool", poolOperands, {{"y", DType::fp32, unknown}})
        .output("y");
    if (alsoReturnTheMagnitudes)
        built.model.output("a");
    return built;
}

struct Pooled {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

Pooled predictPooled(const ConvAbsPoolModel &built, const MLModelConfiguration &configuration = {}) {
    const auto loaded = testing::loadWritten(built.model, configuration);
    const std::map<std::string, MLMultiArray> inputs{
        {"x", testing::makeArray(built.input, built.x, MLMultiArrayDataType::float32)}};
    const auto result = loaded->prediction(MLDictionaryFeatureProvider(inputs));
    const auto y = result->multiArray("y");
    return {y->shape(), y->toFloats()};
}

TEST(FusedConvolution, ConvAbsMaxPoolGivesWhatTheSeparateStepsGive) {
    // 128 and more kernel rows make stretches of at most 1,024 positions, so every case but the
    // smallest crosses several stretch borders.
    const std::vector<ConvAbsPoolCase> cases{
        {"front end: k3 s3 windows, no overlap", 2, 1, 9001, 5, 128, 3, 1, 1, {}, true, 3, 3, "valid", {}, false},
        {"overlapping windows, custom pads", 1, 2, 3500, 4, 64, 1, 1, 1, {3, 2}, false, 5, 2, "custom", {2, 1}, false},
        {"gaps between windows, ceil mode", 1, 2, 4000, 3, 70, 1, 1, 1, {}, true, 2, 3, "valid", {}, true},
        {"ceil mode past the padding", 1, 2, 2999, 3, 70, 1, 1, 1, {}, false, 4, 3, "custom", {1, 0}, true},
        {"strided dilated grouped conv", 2, 4, 6000, 6, 65, 2, 2, 2, {5, 7}, true, 4, 4, "same", {}, false},
        {"map shorter than one stretch", 1, 3, 40, 2, 5, 1, 1, 1, {}, true, 3, 1, "same", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const Pooled fused = predictPooled(convAbsPoolModel(c, false));
        const Pooled separate = predictPooled(convAbsPoolModel(c, true));
        ASSERT_EQ(fused.shape, separate.shape);
        expectClose(fused.values, separate.values, c.label);
    }
}

TEST(FusedConvolution, TheConvolutionMapBehindAPoolingIsNeverHeldWhole) {
    // The map is three times the pooled result; a prediction allowed the input, the result and half
    // the map succeeds only when the map never exists whole.
    const ConvAbsPoolCase c{"", 1, 1, 30000, 8, 129, 1, 1, 1, {}, true, 3, 3, "valid", {}, false};
    const std::int64_t map = 8 * (30000 - 128), pooled = map / 3;
    MLModelConfiguration configuration;
    configuration.predictionMemoryLimitBytes = 4 * (30000 + pooled + map / 2);
    const Pooled limited = predictPooled(convAbsPoolModel(c, false), configuration);
    EXPECT_THROW(predictPooled(convAbsPoolModel(c, true), configuration), MLModelError);
    expectClose(limited.values, predictPooled(convAbsPoolModel(c, true)).values, "under the limit");
}

} // namespace
} // namespace sonvale::platform::ml
