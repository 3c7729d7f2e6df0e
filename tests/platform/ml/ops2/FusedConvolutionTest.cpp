#include "NaiveReference.hpp"
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"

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
constexpr std::int64_t kChannels = 16, kHeight = 7, kWidth = 9;
const Dims kMap{1, kChannels, kHeight, kWidth};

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
    return {1, kChannels, kHeight, kWidth, kChannels, kernel, kernel, 1, 1, 1, 1, 1, pad, pad, pad, pad};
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
    const auto x = randomValues(kChannels * kHeight * kWidth, 1);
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
    const auto x = randomValues(kChannels * kHeight * kWidth, 3);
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
    const auto x = randomValues(kChannels * kHeight * kWidth, 7);
    const auto w = randomValues(kChannels * kChannels * 25, 8);
    ModelWriter model;
    model.input("x", DType::fp32, kMap)
        .constant("w", DType::fp32, {kChannels, kChannels, 5, 5}, w)
        .op("conv", {{"x", ref("x")}, {"weight", ref("w")}, {"pad_type", str("same")}}, {{"c", DType::fp32, kMap}})
        .op("relu", {{"x", ref("c")}}, {{"r", DType::fp32, kMap}})
        .output("r");
    expectClose(predict(model, x, {"r"})["r"], rectified(reference::conv2d(convolution(5), x, w, {})), "relu");
}

} // namespace
} // namespace sonvale::platform::ml
