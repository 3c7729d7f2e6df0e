#include "OpHarness.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "platform/ml/runtime/ModelFolder.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"
#include "platform/ml/runtime/Program.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::loadWritten;
using testing::makeArray;
using Type = MLMultiArrayDataType;

// y = x · 2 + 1 on [2, 3] floats.
std::shared_ptr<MLModel> affineModel(MLModelConfiguration configuration = {}) {
    ModelWriter model;
    model.input("x", DType::fp32, {2, 3})
        .op("mul", {{"x", ref("x")}, {"y", f32(2)}}, {{"doubled", DType::fp32, {2, 3}}})
        .op("add", {{"x", ref("doubled")}, {"y", f32(1)}}, {{"y", DType::fp32, {2, 3}}})
        .output("y")
        .metadata("sample_rate", "16000")
        .shortDescription("x", "input frames");
    return loadWritten(model, configuration);
}

MLDictionaryFeatureProvider inputs(const MLMultiArray &x) {
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}});
}

TEST(MLModel, DescribesWrittenModels) {
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const auto model = affineModel(configuration);
    const MLModelDescription &description = model->modelDescription();
    EXPECT_EQ(description.inputNames, (std::vector<std::string>{"x"}));
    EXPECT_EQ(description.outputNames, (std::vector<std::string>{"y"}));
    EXPECT_EQ(description.inputDescriptionsByName.at("x").shortDescription, "input frames");
    EXPECT_EQ(description.outputDescriptionsByName.at("y").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(description.creatorDefinedMetadata.at("sample_rate"), "16000");
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST(MLModel, CompiledFoldersAreTheirOwnCompiledFormAndPackagesAreRefused) {
    sonvale::testing::TemporaryDirectory directory;
    ModelWriter model;
    model.input("x", DType::fp32, {1}).op("relu", {{"x", ref("x")}}, {{"y", DType::fp32, {1}}}).output("y");
    model.write(directory / "Tiny.mlmodelc");
    EXPECT_EQ(MLModel::compileModel(directory / "Tiny.mlmodelc"), directory / "Tiny.mlmodelc");
    std::filesystem::create_directories(directory / "Tiny.mlpackage/Data");
    EXPECT_THROW(MLModel::compileModel(directory / "Tiny.mlpackage"), MLModelError);
    EXPECT_THROW(MLModel::compileModel(directory / "Absent.mlmodelc"), MLModelError);
}

TEST(MLModel, ReadsStridedInputsInLogicalOrder) {
    // Rows of three padded to four, as an accelerator-friendly layout would give.
    std::vector<float> memory{0, 1, 2, -100, 3, 4, 5, -100};
    const MLMultiArray padded(memory.data(), {2, 3}, Type::float32, {4, 1});
    const auto result = affineModel()->prediction(inputs(padded));
    EXPECT_EQ(result->multiArray("y")->toFloats(), (std::vector<float>{1, 3, 5, 7, 9, 11}));
    const MLMultiArray halves = makeArray({2, 3}, {0, 1, 2, 3, 4, 5}, Type::float16);
    EXPECT_EQ(affineModel()->prediction(inputs(halves))->multiArray("y")->toFloats(),
              (std::vector<float>{1, 3, 5, 7, 9, 11}));
}

TEST(MLModel, WritesIntoOutputBackingsAndReturnsThem) {
    const auto model = affineModel();
    std::vector<float> memory(8, -1);
    MLPredictionOptions options;
    options.outputBackings.emplace("y", MLMultiArray(memory.data(), {2, 3}, Type::float32, {4, 1}));
    const auto result = model->prediction(inputs(makeArray({2, 3}, {0, 1, 2, 3, 4, 5})), options);
    EXPECT_TRUE(result->multiArray("y")->sharesStorageWith(options.outputBackings.at("y")));
    EXPECT_EQ(memory, (std::vector<float>{1, 3, 5, -1, 7, 9, 11, -1}));
}

TEST(MLModel, ABackingMayBeTheInputArray) {
    const auto model = affineModel();
    MLMultiArray x = makeArray({2, 3}, {0, 1, 2, 3, 4, 5});
    MLPredictionOptions options;
    options.outputBackings.emplace("y", x);
    model->prediction(inputs(x), options);
    EXPECT_EQ(x.toFloats(), (std::vector<float>{1, 3, 5, 7, 9, 11}));
}

// Where the values of the last operand "x" a probe operation saw were.
const float *gProbedValues = nullptr;

KernelOutputs probe(const OpContext &context) {
    gProbedValues = context.input("x").f();
    return {context.input("x")};
}

// A written model's function, compiled with the builtin operations and one operation of the test's own.
struct CompiledWithOperation {
    OpRegistry operations;
    std::unique_ptr<CompiledFunction> compiled;

    CompiledWithOperation(const ModelWriter &writer, const std::string &name, Kernel kernel) {
        registerBuiltinOps(operations);
        operations.add(name, 15, kernel);
        sonvale::testing::TemporaryDirectory directory;
        writer.write(directory / "Model.mlmodelc");
        ModelFolder files(directory / "Model.mlmodelc");
        compiled =
            std::make_unique<CompiledFunction>(files.selectFunction(std::nullopt), operations, files.blobLoader());
    }
};

// The written program compiled with the builtin operations and "probe", which its steps refer to and which
// therefore stay with it.
std::unique_ptr<CompiledWithOperation> withProbe(const ModelWriter &writer) {
    return std::make_unique<CompiledWithOperation>(writer, "probe", probe);
}

TEST(MLModel, DenseFloatInputsReachTheOperationsWithoutACopy) {
    ModelWriter writer;
    writer.input("x", DType::fp32, {2, 3}).op("probe", {{"x", ref("x")}}, {{"y", DType::fp32, {2, 3}}}).output("y");
    const auto function = withProbe(writer);
    // The arrays as a prediction hands them to the program.
    const auto run = [&](const MLMultiArray &x) {
        return function->compiled->run({{"x", tensorFromArray(x, DType::fp32)}}, nullptr, 1 << 20, 1e6)
            .at("y")
            .toFloats();
    };

    const MLMultiArray dense = makeArray({2, 3}, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(run(dense), dense.toFloats());
    EXPECT_EQ(gProbedValues, dense.data<float>());
    // Arrays of another element type or layout are converted first.
    std::vector<float> memory{0, 1, 2, -100, 3, 4, 5, -100};
    const MLMultiArray padded(memory.data(), {2, 3}, Type::float32, {4, 1});
    const MLMultiArray halves = makeArray({2, 3}, {0, 1, 2, 3, 4, 5}, Type::float16);
    for (const MLMultiArray &converted : {padded, halves}) {
        EXPECT_EQ(run(converted), dense.toFloats());
        EXPECT_NE(static_cast<const void *>(gProbedValues), converted.dataPointer());
    }
}

// Runs of an operation that doubles its operand "x".
std::atomic<int> gDoublings{0};

KernelOutputs countedDoubling(const OpContext &context) {
    ++gDoublings;
    std::vector<float> values = context.input("x").toFloats();
    for (float &value : values)
        value *= 2;
    return {Tensor::floats(DType::fp32, context.input("x").shape(), std::move(values))};
}

TEST(MLModel, ReusedWorkFollowsTheInputsItReads) {
    // y = 2·memory + token: the doubling reads only "memory".
    ModelWriter writer;
    writer.input("memory", DType::fp32, {2})
        .input("token", DType::fp32, {2})
        .op("counted_doubling", {{"x", ref("memory")}}, {{"twice", DType::fp32, {2}}})
        .op("add", {{"x", ref("twice")}, {"y", ref("token")}}, {{"y", DType::fp32, {2}}})
        .op("reshape", {{"x", ref("memory")}, {"shape", ints({1, 2})}}, {{"seen", DType::fp32, {1, 2}}})
        .output("y")
        .output("seen");
    const CompiledWithOperation model(writer, "counted_doubling", countedDoubling);
    const CompiledFunction &function = *model.compiled;
    std::vector<float> seen;
    const auto run = [&](const MLMultiArray &memory, std::vector<float> token, bool reuse) {
        const auto results = function.run({{"memory", tensorFromArray(memory, DType::fp32)},
                                           {"token", tensorFromArray(makeArray({2}, token), DType::fp32)}},
                                          nullptr, 1 << 20, 1e6, reuse);
        seen = results.at("seen").toFloats();
        return results.at("y").toFloats();
    };

    // The caller's array, read in place, changes between runs without changing its address.
    std::vector<float> memory{1, 2};
    const MLMultiArray array(memory.data(), {2}, Type::float32, {1});
    gDoublings = 0;
    EXPECT_EQ(run(array, {0, 0}, true), (std::vector<float>{2, 4}));
    EXPECT_EQ(run(array, {1, 1}, true), (std::vector<float>{3, 5})); // kept from here on
    EXPECT_EQ(run(array, {2, 2}, true), (std::vector<float>{4, 6}));
    EXPECT_EQ(gDoublings, 2);
    memory[1] = 5;
    EXPECT_EQ(run(array, {2, 2}, true), (std::vector<float>{4, 12}));
    memory[0] = 0.0f;
    EXPECT_EQ(run(array, {0, 0}, true), (std::vector<float>{0, 10}));
    memory[0] = -0.0f; // the same number in other bits
    EXPECT_EQ(run(array, {0, 0}, true), (std::vector<float>{0, 10}));
    EXPECT_EQ(gDoublings, 5);
    // Without reuse every run does all the work, whatever the last one kept.
    EXPECT_EQ(run(array, {0, 0}, false), (std::vector<float>{0, 10}));
    EXPECT_EQ(gDoublings, 6);

    // Another array with the values the last one had then: what was computed from them is reused, but
    // nothing that views the last array, which has changed since.
    std::vector<float> copy = memory;
    const MLMultiArray other(copy.data(), {2}, Type::float32, {1});
    EXPECT_EQ(run(array, {0, 0}, true), (std::vector<float>{0, 10}));
    memory = {7, 7};
    EXPECT_EQ(run(other, {0, 0}, true), (std::vector<float>{0, 10}));
    EXPECT_EQ(gDoublings, 7);
    EXPECT_EQ(seen, copy);

    // Runs at once, two by two on the same memory, each get their own sums.
    std::atomic<int> wrong{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const MLMultiArray mine = makeArray({2}, {float(t / 2), float(t / 2)});
            for (int k = 0; k < 50; ++k) {
                const auto y = function.run({{"memory", tensorFromArray(mine, DType::fp32)},
                                             {"token", tensorFromArray(makeArray({2}, {float(k), 0}), DType::fp32)}},
                                            nullptr, 1 << 20, 1e6, true);
                if (y.at("y").toFloats() != std::vector<float>{float(t / 2 * 2 + k), float(t / 2 * 2)})
                    ++wrong;
            }
        });
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

// A backed output goes into its backing as soon as no live value reads that memory (here the input it
// replaces, read by nobody after the first step), and later steps read it from there.
TEST(MLModel, ABackedOutputIsWrittenOnceNothingReadsItsBacking) {
    ModelWriter writer;
    writer.input("x", DType::fp32, {2, 3})
        .op("mul", {{"x", ref("x")}, {"y", f32(2)}}, {{"y", DType::fp32, {2, 3}}})
        .op("probe", {{"x", ref("y")}}, {{"p", DType::fp32, {2, 3}}})
        .output("y")
        .output("p");
    const auto function = withProbe(writer);
    const MLMultiArray x = makeArray({2, 3}, {0, 1, 2, 3, 4, 5});
    const std::map<std::string, MLMultiArray> sinks{{"y", x}};
    const auto results =
        function->compiled->run({{"x", tensorFromArray(x, DType::fp32)}}, nullptr, 1 << 20, 1e6, false, &sinks);
    EXPECT_EQ(gProbedValues, x.data<float>());
    EXPECT_EQ(results.at("y").f(), x.data<float>());
    EXPECT_EQ(x.toFloats(), (std::vector<float>{0, 2, 4, 6, 8, 10}));
}

// While the input a backing stands for is still read, the output waits: every step sees the input as
// it was, whether the backing is written during the run or after it.
TEST(MLModel, ABackingStillReadAsAnInputIsWrittenLater) {
    ModelWriter writer;
    writer.input("s", DType::fp32, {2, 3})
        .op("mul", {{"x", ref("s")}, {"y", f32(2)}}, {{"y", DType::fp32, {2, 3}}})
        .op("add", {{"x", ref("s")}, {"y", ref("y")}}, {{"z", DType::fp32, {2, 3}}})
        .output("y")
        .output("z");
    const auto model = loadWritten(writer);
    const MLMultiArray s = makeArray({2, 3}, {0, 1, 2, 3, 4, 5});
    MLPredictionOptions options;
    options.outputBackings.emplace("y", s);
    const auto result = model->prediction(MLDictionaryFeatureProvider({{"s", MLFeatureValue(s)}}), options);
    EXPECT_EQ(result->multiArray("z")->toFloats(), (std::vector<float>{0, 3, 6, 9, 12, 15}));
    EXPECT_EQ(s.toFloats(), (std::vector<float>{0, 2, 4, 6, 8, 10}));
    EXPECT_TRUE(result->multiArray("y")->sharesStorageWith(s));
}

TEST(MLModel, APredictionLeavesItsInputsAsTheyWere) {
    // Each operation here may write its result over an operand that no later step reads.
    ModelWriter writer;
    writer.input("x", DType::fp32, {2, 3})
        .input("s", DType::fp32, {2, 3})
        .op("exp", {{"x", ref("x")}}, {{"e", DType::fp32, {2, 3}}})
        .op("relu", {{"x", ref("s")}}, {{"r", DType::fp32, {2, 3}}})
        .op("add", {{"x", ref("e")}, {"y", ref("r")}}, {{"y", DType::fp32, {2, 3}}})
        .op("identity", {{"x", ref("s")}}, {{"same", DType::fp32, {2, 3}}})
        .output("y")
        .output("same");
    const auto model = loadWritten(writer);
    const std::vector<float> xs{0, -1, 2, -3, 4, -5}, ss{-2, 1, -1, 3, 0, 2};
    const MLMultiArray x = makeArray({2, 3}, xs), s = makeArray({2, 3}, ss);
    // The input "s" backs the output "y": it alone may change, and only once everything is computed.
    MLPredictionOptions options;
    options.outputBackings.emplace("y", s);
    const auto result =
        model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}, {"s", MLFeatureValue(s)}}), options);
    EXPECT_EQ(x.toFloats(), xs);
    EXPECT_EQ(result->multiArray("same")->toFloats(), ss);
    EXPECT_FALSE(result->multiArray("same")->sharesStorageWith(s));
    const std::vector<float> y = s.toFloats();
    for (std::size_t k = 0; k < xs.size(); ++k)
        EXPECT_NEAR(y[k], std::exp(xs[k]) + std::max(ss[k], 0.0f), 1e-4f * std::exp(xs[k]));
}

TEST(MLModel, BackingsMayAddOrDropUnitAxes) {
    const auto model = affineModel();
    std::vector<float> memory(2 * 16 * 3, -1);
    MLPredictionOptions options;
    // [2, 1, 3] with its unit axis padded the way the aligned allocator pads it.
    options.outputBackings.emplace("y", MLMultiArray(memory.data(), {1, 2, 1, 3}, Type::float32, {96, 48, 16, 1}));
    const auto result = model->prediction(inputs(makeArray({2, 3}, {0, 1, 2, 3, 4, 5})), options);
    EXPECT_TRUE(result->multiArray("y")->sharesStorageWith(options.outputBackings.at("y")));
    EXPECT_EQ(result->multiArray("y")->toFloats(), (std::vector<float>{1, 3, 5, 7, 9, 11}));
    EXPECT_EQ(memory[48], 7.0f);
}

TEST(MLModel, RefusesIncompatibleBackingsBeforeWritingAnything) {
    const auto model = affineModel();
    struct Case {
        std::string name;
        MLMultiArray backing;
    };
    const Case cases[] = {{"y", MLMultiArray({3, 2}, Type::float32)},
                          {"y", MLMultiArray({6}, Type::float32)},
                          {"y", MLMultiArray({3, 1, 2}, Type::float32)},
                          {"y", MLMultiArray({2, 3}, Type::float16)},
                          {"z", MLMultiArray({2, 3}, Type::float32)}};
    for (const Case &c : cases) {
        MLPredictionOptions options;
        options.outputBackings.emplace(c.name, c.backing);
        EXPECT_THROW(model->prediction(inputs(makeArray({2, 3}, {0, 1, 2, 3, 4, 5})), options), MLModelError)
            << c.backing.description();
        EXPECT_EQ(c.backing.toFloats(), std::vector<float>(6, 0.0f));
    }
}

// A caller that keeps its provider and backings from call to call gets its own arrays back, filled with
// each call's values; the provider holds that call's outputs alone, and a failed call leaves it as it was.
TEST(MLModel, PredictingIntoACallersProviderHandsBackTheCallersArrays) {
    ModelWriter writer;
    writer.input("x", DType::fp32, {2, 3})
        .op("mul", {{"x", ref("x")}, {"y", f32(2)}}, {{"y", DType::fp32, {2, 3}}})
        .op("identity", {{"x", ref("x")}}, {{"same", DType::fp32, {2, 3}}})
        .op("add", {{"x", ref("x")}, {"y", f32(1)}}, {{"z", DType::fp32, {2, 3}}})
        .output("y")
        .output("same")
        .output("z");
    const auto model = loadWritten(writer);
    MLPredictionOptions options;
    const MLMultiArray y({2, 3}, Type::float32), same({2, 3}, Type::float32);
    options.outputBackings.emplace("y", y);
    options.outputBackings.emplace("same", same);
    MLDictionaryFeatureProvider outputs({{"stale", MLFeatureValue::int64(1)}});
    for (const float first : {0.0f, 10.0f}) {
        const MLMultiArray x = makeArray({2, 3}, {first, 1, 2, 3, 4, 5});
        model->predictInto(inputs(x), nullptr, options, outputs);
        EXPECT_EQ(outputs.featureNames(), (std::set<std::string>{"same", "y", "z"}));
        EXPECT_TRUE(outputs.multiArray("y")->sharesStorageWith(y));
        EXPECT_TRUE(outputs.multiArray("same")->sharesStorageWith(same));
        EXPECT_EQ(y.toFloats(), (std::vector<float>{2 * first, 2, 4, 6, 8, 10}));
        EXPECT_EQ(same.toFloats(), x.toFloats());
        EXPECT_EQ(outputs.multiArray("z")->toFloats(), (std::vector<float>{first + 1, 2, 3, 4, 5, 6}));
    }

    const MLMultiArray z = *outputs.multiArray("z");
    options.outputBackings.emplace("z", MLMultiArray({3, 2}, Type::float32));
    EXPECT_THROW(model->predictInto(inputs(makeArray({2, 3}, std::vector<float>(6, 7))), nullptr, options, outputs),
                 MLModelError);
    EXPECT_TRUE(outputs.multiArray("z")->sharesStorageWith(z));
    EXPECT_EQ(y.toFloats(), (std::vector<float>{20, 2, 4, 6, 8, 10}));
}

TEST(MLModel, ReportsMissingAndMistypedInputs) {
    const auto model = affineModel();
    try {
        model->prediction(MLDictionaryFeatureProvider());
        FAIL();
    } catch (const MLModelError &error) {
        EXPECT_EQ(std::string(error.what()), "Feature x is required but not specified.");
        EXPECT_EQ(error.errorCode(), MLModelErrorCode::featureType);
    }
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::int64(3)}})), MLModelError);
    EXPECT_THROW(model->prediction(inputs(MLMultiArray({3, 2}, Type::float32))), MLModelError);
}

TEST(MLModel, BatchPredictionsKeepTheirOrder) {
    const auto model = affineModel();
    const auto first = inputs(makeArray({2, 3}, std::vector<float>(6, 0)));
    const auto second = inputs(makeArray({2, 3}, std::vector<float>(6, 1)));
    const auto results = model->predictions({&first, &second});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->multiArray("y")->value(0), 1);
    EXPECT_EQ(results[1]->multiArray("y")->value(0), 3);
}

// acc ← acc + x, returning the new total; the state is fp16 as converted caches are.
std::shared_ptr<MLModel> accumulator() {
    ModelWriter model("ios18");
    model.input("x", DType::fp16, {1, 2})
        .state("acc", DType::fp16, {1, 2})
        .op("read_state", {{"input", ref("acc")}}, {{"old", DType::fp16, {1, 2}}})
        .op("add", {{"x", ref("old")}, {"y", ref("x")}}, {{"total", DType::fp16, {1, 2}}})
        .op("write_state", {{"data", ref("total")}, {"input", ref("acc")}})
        .op("identity", {{"x", ref("total")}}, {{"y", DType::fp16, {1, 2}}})
        .output("y");
    return loadWritten(model);
}

TEST(MLModel, StateAccumulatesAcrossPredictions) {
    const auto model = accumulator();
    ASSERT_EQ(model->modelDescription().stateDescriptionsByName.count("acc"), 1u);
    const auto state = model->makeState();
    state->withMultiArray("acc", [](MLMultiArray &buffer) {
        EXPECT_EQ(buffer.toFloats(), (std::vector<float>{0, 0}));
    });
    const auto step = MLDictionaryFeatureProvider({{"x", MLFeatureValue(makeArray({1, 2}, {1, 0.5f}, Type::float16))}});
    for (int k = 0; k < 3; ++k)
        model->prediction(step, *state);
    const auto result = model->prediction(step, *state);
    EXPECT_EQ(result->multiArray("y")->toFloats(), (std::vector<float>{4, 2}));
    state->withMultiArray("acc", [](MLMultiArray &buffer) {
        EXPECT_EQ(buffer.toFloats(), (std::vector<float>{4, 2}));
    });
    // A second state starts from zero again and the first is untouched by it.
    const auto fresh = model->makeState();
    EXPECT_EQ(model->prediction(step, *fresh)->multiArray("y")->toFloats(), (std::vector<float>{1, 0.5f}));
    EXPECT_THROW(model->prediction(step), MLModelError);
    EXPECT_THROW(state->withMultiArray("missing", [](MLMultiArray &) {}), MLModelError);
}

// y = x · W with W = 3·I, through the BLAS product.
std::shared_ptr<MLModel> productModel() {
    std::vector<float> weight(16 * 16, 0.0f);
    for (int k = 0; k < 16; ++k)
        weight[k * 16 + k] = 3;
    ModelWriter model;
    model.input("x", DType::fp32, {4, 16})
        .constant("w", DType::fp32, {16, 16}, weight)
        .op("matmul", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, {4, 16}}})
        .output("y");
    return loadWritten(model);
}

TEST(MLModel, ConcurrentPredictionsOnOneModelAgree) {
    const auto model = affineModel();
    const auto product = productModel();
    const auto state = accumulator();
    const auto shared = state->makeState();
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) {
                const float v = float(t * 100 + k);
                const auto out = model->prediction(inputs(makeArray({2, 3}, std::vector<float>(6, v))));
                if (out->multiArray("y")->value(5) != 2 * v + 1)
                    ++wrong;
                const auto tripled = product->prediction(inputs(makeArray({4, 16}, std::vector<float>(64, v))));
                if (tripled->multiArray("y")->value(63) != 3 * v)
                    ++wrong;
                state->prediction(
                    MLDictionaryFeatureProvider({{"x", MLFeatureValue(makeArray({1, 2}, {1, 1}, Type::float16))}}),
                    *shared);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
    shared->withMultiArray("acc", [](MLMultiArray &buffer) { EXPECT_EQ(buffer.value(0), 200); });
}

// cache[begin:end] <- row, then the whole cache read back. With `keepUpdate` the updated value is also
// an output, which keeps the chain from running in place.
std::shared_ptr<MLModel> rowWriter(bool keepUpdate) {
    ModelWriter model("ios18");
    model.input("row", DType::fp16, {1, 8})
        .input("begin", DType::int32, {2})
        .input("end", DType::int32, {2})
        .state("cache", DType::fp16, {4, 8})
        .op("read_state", {{"input", ref("cache")}}, {{"old", DType::fp16, {4, 8}}})
        .op("slice_update", {{"x", ref("old")}, {"update", ref("row")}, {"begin", ref("begin")}, {"end", ref("end")}},
            {{"updated", DType::fp16, {4, 8}}})
        .op("write_state", {{"data", ref("updated")}, {"input", ref("cache")}})
        .op("read_state", {{"input", ref("cache")}}, {{"now", DType::fp16, {4, 8}}})
        .op("identity", {{"x", ref("now")}}, {{"y", DType::fp16, {4, 8}}})
        .output("y");
    if (keepUpdate)
        model.output("updated");
    return loadWritten(model);
}

// A state update chain writes only its slice: rows it does not touch keep their exact bits (a signalling
// NaN would come back quieted from a round trip through single precision), and the result is the one the
// chain computes step by step.
TEST(MLModel, StateSliceUpdateWritesOnlyItsRows) {
    std::vector<std::vector<float>> results;
    std::vector<std::uint16_t> untouched;
    for (const bool keepUpdate : {false, true}) {
        const auto model = rowWriter(keepUpdate);
        const auto state = model->makeState();
        state->withMultiArray("cache", [](MLMultiArray &buffer) {
            auto *raw = buffer.data<std::uint16_t>();
            for (int k = 0; k < 32; ++k)
                raw[k] = k < 8 ? 0x7C01 : floatToHalf(static_cast<float>(k));
        });
        const auto input = MLDictionaryFeatureProvider(
            {{"row", MLFeatureValue(makeArray({1, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, Type::float16))},
             {"begin", MLFeatureValue(makeArray({2}, {2, 0}, Type::int32))},
             {"end", MLFeatureValue(makeArray({2}, {3, 8}, Type::int32))}});
        const auto output = model->prediction(input, *state);
        std::vector<float> values = output->multiArray("y")->toFloats();
        values.erase(values.begin(), values.begin() + 8); // the NaN row
        results.push_back(values);
        state->withMultiArray("cache", [&](MLMultiArray &buffer) {
            if (!keepUpdate)
                untouched.assign(buffer.data<std::uint16_t>(), buffer.data<std::uint16_t>() + 8);
            EXPECT_EQ(buffer.value(16), 1);
            EXPECT_EQ(buffer.value(23), 8);
            EXPECT_EQ(buffer.value(24), 24);
        });
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(untouched, std::vector<std::uint16_t>(8, 0x7C01));
}

// A loaded model keeps working when its folder is deleted (a download that removes an unused variant
// while another process runs it): the weights are read or mapped when the model loads.
TEST(MLModel, ALoadedModelOutlivesItsFolder) {
    sonvale::testing::TemporaryDirectory folder;
    ModelWriter writer;
    writer.input("x", DType::fp32, {1, 16})
        .constant("w", DType::fp32, {1, 16}, std::vector<float>(16, 2.0f))
        .op("mul", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, {1, 16}}})
        .output("y");
    writer.write(folder / "Doubler.mlmodelc");
    const auto model = MLModel::load(folder / "Doubler.mlmodelc");
    std::filesystem::remove_all(folder / "Doubler.mlmodelc");
    const auto output = model->prediction(
        MLDictionaryFeatureProvider({{"x", MLFeatureValue(makeArray({1, 16}, std::vector<float>(16, 3)))}}));
    EXPECT_EQ(output->multiArray("y")->toFloats(), std::vector<float>(16, 6.0f));
}

} // namespace
} // namespace sonvale::platform::ml
