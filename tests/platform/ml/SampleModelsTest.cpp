/*
 * Loads compiled sample models from the SONVALE_COREML_SAMPLES directory, runs predictions through
 * the public model interface and compares outputs and descriptions with values worked out by hand
 * or by a small loop. The fixture skips a test when the directory is absent; otherwise a test
 * loads a model, wraps named arrays in a feature provider and reads back a named output. Expected
 * values are compared exactly, so inputs are chosen to have exact results or a known
 * half-precision rounding. Models with flexible shapes are run at several sizes on one loaded
 * instance, ending with the first size again, so state left by a larger call would show.
 */
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace sonvale::platform::ml {
namespace {

namespace fs = std::filesystem;

class SampleModels : public ::testing::Test {
protected:
    // The check sits in SetUp because GTEST_SKIP there also keeps the test body from running;
    // without the directory a test reports a skip instead of a load failure.
    void SetUp() override {
        if (!fs::is_directory(SONVALE_COREML_SAMPLES)) {
            GTEST_SKIP() << "compiled-model samples not found at " << SONVALE_COREML_SAMPLES
                         << " (set SONVALE_COREML_SAMPLES)";
        }
    }

    static std::shared_ptr<MLModel> load(const std::string &name, MLModelConfiguration configuration = {}) {
        return MLModel::load(fs::path(SONVALE_COREML_SAMPLES) / name, configuration);
    }

    // Fills by flat index, so values are listed with the last axis varying fastest. The list must
    // not be longer than the shape's element count; a shorter one leaves the remaining elements
    // unset here. Values are given as float whatever the element type, and setValue stores them in
    // that type.
    static MLMultiArray array(std::vector<std::int64_t> shape, const std::vector<float> &values,
                              MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
        MLMultiArray result(std::move(shape), type);
        for (std::size_t k = 0; k < values.size(); ++k)
            result.setValue(static_cast<std::int64_t>(k), values[k]);
        return result;
    }

    // The looked-up output is dereferenced at once, so the name must be one the model really
    // produces.
    static MLMultiArray run(const Model &model, const std::string &output,
                            const std::map<std::string, MLMultiArray> &inputs) {
        const auto result = model.prediction(MLDictionaryFeatureProvider(inputs));
        return *result->multiArray(output);
    }
};

// Whole numbers from 1 to 10 times 0.5, such as 7 * 0.5 = 3.5, are exact in half precision, which
// is why the outputs can be compared with ==.
TEST_F(SampleModels, MultipliesHalfPrecisionInputs) {
    const auto model = load("add_model.mlmodelc");
    std::vector<float> x, half(10, 0.5f), expected;
    for (int k = 1; k <= 10; ++k) {
        x.push_back(float(k));
        expected.push_back(float(k) * 0.5f);
    }
    const MLMultiArray out = run(*model, "var_3",
                                 {{"x", array({1, 10}, x, MLMultiArrayDataType::float16)},
                                  {"y", array({1, 10}, half, MLMultiArrayDataType::float16)}});
    EXPECT_EQ(out.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{1, 10}));
    EXPECT_EQ(out.toFloats(), expected);
    const auto &description = model->modelDescription();
    EXPECT_EQ(description.creatorDefinedMetadata.at("com.github.apple.coremltools.version"), "8.1");
    EXPECT_EQ(description.inputDescriptionsByName.at("x").multiArrayConstraint->dataType,
              MLMultiArrayDataType::float16);
}

// The unit 2^-24 is the smallest positive half-precision value, and 2^-14 = 1024 units is the
// smallest normal one. With zero input the outputs 1, 168, 1023 and -168 units are therefore
// subnormal, and flushing them to zero would fail the test.
TEST_F(SampleModels, KeepsHalfPrecisionSubnormalsExact) {
    const auto model = load("fp16-subnormal-cast.mlmodelc");
    const float unit = std::ldexp(1.0f, -24);
    const std::vector<float> zeros(5, 0.0f), smallest(5, std::ldexp(1.0f, -14));
    EXPECT_EQ(run(*model, "output", {{"input", array({5}, zeros)}}).toFloats(),
              (std::vector<float>{1 * unit, 168 * unit, 1023 * unit, 1024 * unit, -168 * unit}));
    // Raising the input by 1024 units raises each output by exactly that: 1 + 1024 = 1025, and
    // -168 + 1024 = 856, which is still subnormal.
    EXPECT_EQ(run(*model, "output", {{"input", array({5}, smallest)}}).toFloats(),
              (std::vector<float>{1025 * unit, 1192 * unit, 2047 * unit, 2048 * unit, 856 * unit}));
}

TEST_F(SampleModels, DequantizesInt8WeightsOnce) {
    const auto model = load("quantized-constexpr.mlmodelc");
    // Zero input shows the dequantized weights by themselves, so a scale or offset applied a
    // second time would already change this list. Ones then shift each value by one, for example
    // -63.5 to -62.5.
    EXPECT_EQ(run(*model, "output", {{"input", array({4}, {0, 0, 0, 0})}}).toFloats(),
              (std::vector<float>{-63.5f, 0, 0.5f, 64}));
    EXPECT_EQ(run(*model, "output", {{"input", array({4}, {1, 1, 1, 1})}}).toFloats(),
              (std::vector<float>{-62.5f, 1, 1.5f, 65}));
}

TEST_F(SampleModels, AddsStoredWeightsToRangeFlexibleRows) {
    const auto model = load("flexible-weighted-legacy.mlmodelc");
    const auto &input = model->modelDescription().inputDescriptionsByName.at("input");
    // The constraint's shape is the default one, a single row; the range type is what lets the
    // other row counts below through.
    EXPECT_EQ(input.multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(input.multiArrayConstraint->shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    const float weight[] = {2, -3, 5, -7};
    // The return from 4 rows to 1 checks that a smaller call is not affected by a larger one
    // before it. One row feeds -8, -7, -6, -5, and the stored weights turn it into -6, -10, -1,
    // -12.
    for (std::int64_t rows : {1, 2, 4, 1}) {
        std::vector<float> in, expected;
        for (std::int64_t i = 0; i < rows * 4; ++i) {
            in.push_back(float(i - 8));
            expected.push_back(float(i - 8) + weight[i % 4]);
        }
        const MLMultiArray out = run(*model, "output", {{"input", array({rows, 4}, in)}});
        EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{rows, 4}));
        EXPECT_EQ(out.toFloats(), expected) << rows;
    }
    // One step outside the accepted shapes in each direction: no rows, a fifth row, a narrower
    // row, and a missing axis.
    for (std::vector<std::int64_t> shape : {std::vector<std::int64_t>{0, 4}, {5, 4}, {1, 3}, {4}}) {
        EXPECT_THROW(run(*model, "output", {{"input", MLMultiArray(shape, MLMultiArrayDataType::float32)}}),
                     MLModelError);
    }
}

// Needs a model with a feature "input" and a feature "output" that accepts 1, 2 and 4 elements.
// The largest call feeds -1, 0, 1, 2 and expects 0, 0, 1, 2, so both sides of zero are covered; a
// call with one element feeds just the -1.
void expectRelu(const Model &model) {
    for (std::int64_t count : {1, 2, 4, 1}) {
        MLMultiArray input({count}, MLMultiArrayDataType::float32);
        std::vector<float> expected;
        for (std::int64_t j = 0; j < count; ++j) {
            input.setValue(j, float(j - 1));
            expected.push_back(std::max(0.0f, float(j - 1)));
        }
        const auto result = model.prediction(MLDictionaryFeatureProvider({{"input", MLFeatureValue(input)}}));
        EXPECT_EQ(result->multiArray("output")->toFloats(), expected) << count;
    }
}

TEST_F(SampleModels, RunsRangeAndEnumeratedInputs) {
    expectRelu(*load("flexible-range.mlmodelc"));
    const auto enumerated = load("flexible-enumerated.mlmodelc");
    const auto &constraint =
        enumerated->modelDescription().inputDescriptionsByName.at("input").multiArrayConstraint->shapeConstraint;
    EXPECT_EQ(constraint.type, MLMultiArrayShapeConstraintType::enumerated);
    EXPECT_EQ(constraint.enumeratedShapes, (std::vector<std::vector<std::int64_t>>{{1}, {2}, {4}}));
    expectRelu(*enumerated);
    // Three lies between the listed sizes 2 and 4, so a model that treated the list as a range
    // would wrongly accept it.
    MLMultiArray three({3}, MLMultiArrayDataType::float32);
    EXPECT_THROW(enumerated->prediction(MLDictionaryFeatureProvider({{"input", MLFeatureValue(three)}})), MLModelError);
}

TEST_F(SampleModels, SelectsFunctionsOfAMultiFunctionModel) {
    struct Case {
        std::optional<std::string> function;
        std::string selected;
        std::int64_t defaultSize;
    };
    // With no function name the model picks its own default, here "second", and the default size
    // of 2 confirms that the description belongs to the selected function. Asking for "first" must
    // change both the name and the size.
    for (const auto &c : {Case{std::nullopt, "second", 2}, {"first", "first", 4}, {"second", "second", 2}}) {
        MLModelConfiguration configuration;
        configuration.functionName = c.function;
        const auto model = load("flexible-multifunction.mlmodelc", configuration);
        const auto &description = model->modelDescription();
        EXPECT_EQ(description.functionName, c.selected);
        EXPECT_EQ(description.inputDescriptionsByName.at("input").multiArrayConstraint->shape,
                  (std::vector<std::int64_t>{c.defaultSize}));
        // The default size is not a limit: each selected function still has to take 1, 2 and 4
        // elements.
        expectRelu(*model);
    }
    const auto second = load("flexible-multifunction.mlmodelc");
    const std::string &text = second->modelDescription().inputDescriptionsByName.at("input").shortDescription;
    // Quotes, a line break and a run of 300 characters check that stored text is neither cut at a
    // quote nor shortened; the whole string is 324 characters.
    EXPECT_EQ(text, "Default input: \"second\"\n" + std::string(300, 'x'));
    MLModelConfiguration missing;
    // An unknown function has to fail at load time, before a prediction could run with a different
    // function.
    missing.functionName = "third";
    EXPECT_THROW(load("flexible-multifunction.mlmodelc", missing), MLModelError);
}

TEST_F(SampleModels, GathersWithWrappedAndClampedIndices) {
    const auto model = load("flexible-gather.mlmodelc");
    const MLMultiArray data = array({3, 2}, {10, 11, 20, 21, 30, 31});
    // With three rows, -1 means row 2 and -2 means row 1, so the third and fourth index both
    // select {20, 21}.
    const std::vector<float> indices{0, -1, 1, -2};
    const std::vector<float> rows[] = {{10, 11}, {30, 31}, {20, 21}, {20, 21}};
    for (std::int64_t n : {1, 2, 4, 1}) {
        // The index shape {1, n} takes the place of the first data axis, which gives the output
        // {1, n, 2}.
        const MLMultiArray index =
            array({1, n}, std::vector<float>(indices.begin(), indices.begin() + n), MLMultiArrayDataType::int32);
        const MLMultiArray out = run(*model, "output", {{"data", data}, {"indices", index}});
        std::vector<float> expected;
        for (std::int64_t k = 0; k < n; ++k)
            expected.insert(expected.end(), rows[k].begin(), rows[k].end());
        EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{1, n, 2}));
        EXPECT_EQ(out.toFloats(), expected) << n;
    }
}

TEST_F(SampleModels, NegatesThroughAnInlineLiteral) {
    const auto model = load("neg-0d-scalar.mlmodelc");
    const MLMultiArray out = run(*model, "negOutput", {{"negInput", array({1}, {3.5f})}});
    EXPECT_EQ(out.value(0), -3.5);
    const MLMultiArray zero = run(*model, "negOutput", {{"negInput", array({1}, {0.0f})}});
    // -0.0 == 0.0 holds, so an equality check could not tell them apart; the sign bit can.
    // Computing 0 - x instead of a true negation would give +0 here.
    EXPECT_TRUE(std::signbit(zero.value(0)));
}

// Inputs the pipeline samples document: values just off fp16 grid points, so a skipped rounding shows.
const std::vector<float> kNearHalves{1.0003f, -1.0003f, 1.0007f, -1.0007f};
// Just above 1, half-precision values are 2^-10 = 0.0009765625 apart. 1.0003 is less than half a
// step from 1 and rounds down to it, while 1.0007 is past the midpoint and rounds up to
// 1.0009765625.
const std::vector<float> kRoundedHalves{1.0f, -1.0f, 1.0009765625f, -1.0009765625f};

TEST_F(SampleModels, PipelinesPassValuesBetweenStagesByName) {
    struct Case {
        std::string sample;
        std::string output;
        std::vector<float> expected;
    };
    // In the weighted sample, 1.0007 becomes 1.5009765625 after the first addition and rounding,
    // and 2.0009765625 after the second. That last value lies halfway between two half-precision
    // neighbours, so the final stage must not round again. In the masked samples elements 0 and 2
    // are rounded, while 1 and 3 come through unchanged.
    const Case cases[] = {
        {"pipeline-cast.mlmodelc", "result", kRoundedHalves},
        {"pipeline-weighted.mlmodelc", "rounded", {1.25f, -1.25f, 1.5009765625f, -1.5009765625f}},
        {"pipeline-weighted.mlmodelc", "result", {1.5f, -1.5f, 2.0009765625f, -2.0009765625f}},
        {"pipeline-masked.mlmodelc", "result", {1.0f, -1.0003f, 1.0009765625f, -1.0007f}},
        {"pipeline-masked-int32.mlmodelc", "result", {1.0f, -1.0003f, 1.0009765625f, -1.0007f}},
    };
    for (const Case &c : cases) {
        const auto model = load(c.sample);
        EXPECT_EQ(run(*model, c.output, {{"input", array({4}, kNearHalves)}}).toFloats(), c.expected)
            << c.sample << " " << c.output;
    }
    const auto weighted = load("pipeline-weighted.mlmodelc");
    // The order of the names is part of the check, as is the float16 type of "rounded" even though
    // the caller feeds float32.
    EXPECT_EQ(weighted->modelDescription().outputNames, (std::vector<std::string>{"rounded", "result"}));
    EXPECT_EQ(weighted->modelDescription().outputDescriptionsByName.at("rounded").multiArrayConstraint->dataType,
              MLMultiArrayDataType::float16);
    EXPECT_EQ(run(*load("pipeline-scalar.mlmodelc"), "result", {{"input", array({1}, {1.0003f})}}).toFloats(),
              (std::vector<float>{1.0f}));
    // The input rows are (1.0003, -1.0003) and (1.0007, -1.0007); both places of an output row
    // hold that row's first value, rounded.
    EXPECT_EQ(run(*load("pipeline-indexed.mlmodelc"), "result", {{"input", array({2, 2}, kNearHalves)}}).toFloats(),
              (std::vector<float>{1.0f, 1.0f, 1.0009765625f, 1.0009765625f}));
}

TEST_F(SampleModels, PipelinesKeepFlexibleShapesAcrossStages) {
    const auto dynamic = load("pipeline-dynamic.mlmodelc");
    // Inputs start at -2, so just the call with four elements, -2, -1, 0, 1, has a nonzero result:
    // 0, 0, 0, 1.
    for (std::int64_t n : {1, 2, 4, 1}) {
        std::vector<float> in, expected;
        for (std::int64_t j = 0; j < n; ++j) {
            in.push_back(float(j - 2));
            expected.push_back(std::max(0.0f, float(j - 2)));
        }
        EXPECT_EQ(run(*dynamic, "output", {{"input", array({n}, in)}}).toFloats(), expected) << n;
    }
    EXPECT_EQ(dynamic->modelDescription().shortDescription.size(), 580u);
    const auto boundary = load("pipeline-dynamic-boundary.mlmodelc");
    // Sizes 3 and 7 are not multiples of the four sample values, so the pattern wraps: element 4
    // of the longest call repeats element 0.
    for (std::int64_t n : {1, 3, 7, 1}) {
        std::vector<float> in, expected;
        for (std::int64_t j = 0; j < n; ++j) {
            in.push_back(kNearHalves[j % 4]);
            expected.push_back(kRoundedHalves[j % 4]);
        }
        EXPECT_EQ(run(*boundary, "result", {{"input", array({n}, in)}}).toFloats(), expected) << n;
    }
}

} // namespace
} // namespace sonvale::platform::ml
