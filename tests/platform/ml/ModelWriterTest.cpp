/*
 * Checks ModelWriter and the program parser against each other. Most writer tests build a model in
 * memory, pass it through loadWritten, which writes it to disk and loads it with MLModel, and then
 * compare descriptions or predicted values. The parser tests skip the disk and hand program text
 * to mil::parseProgram, either cut short or written by hand in spellings chosen for the test.
 */
#include "OpHarness.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/mil/MilParser.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::loadWritten;
using testing::makeArray;

// Only the shape matters to the callers, which test whether a size is accepted and how it carries
// through to the output.
MLFeatureValue zeros(std::vector<std::int64_t> shape) {
    return MLFeatureValue(MLMultiArray(std::move(shape), MLMultiArrayDataType::float32));
}

TEST(ModelWriter, FlexibleInputsCarryTheirConstraints) {
    ModelWriter model;
    // Each pair is the lowest and highest size of one dimension, so only the last one of "frames"
    // can vary, from 1 to 3000. The shape {1, 80, 100} is the default and limits nothing. "chunk"
    // instead accepts exactly the shapes listed.
    model.rangeInput("frames", DType::fp32, {1, 80, 100}, {{1, 1}, {80, 80}, {1, 3000}})
        .enumeratedInput("chunk", DType::fp32, {1, 4}, {{1, 4}, {1, 8}})
        .op("relu", {{"x", ref("frames")}}, {{"y", DType::fp32, {1, 80, -1}}})
        .op("relu", {{"x", ref("chunk")}}, {{"z", DType::fp32, {1, -1}}})
        .output("y")
        .output("z");
    const auto loaded = loadWritten(model);
    const auto &inputs = loaded->modelDescription().inputDescriptionsByName;
    const auto &frames = *inputs.at("frames").multiArrayConstraint;
    EXPECT_EQ(frames.shape, (std::vector<std::int64_t>{1, 80, 100}));
    EXPECT_EQ(frames.shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    EXPECT_EQ(frames.shapeConstraint.sizeRangeForDimension[2], (std::pair<std::int64_t, std::int64_t>{1, 3000}));
    const auto &chunk = *inputs.at("chunk").multiArrayConstraint;
    EXPECT_EQ(chunk.shapeConstraint.enumeratedShapes, (std::vector<std::vector<std::int64_t>>{{1, 4}, {1, 8}}));

    const auto result =
        loaded->prediction(MLDictionaryFeatureProvider({{"frames", zeros({1, 80, 7})}, {"chunk", zeros({1, 8})}}));
    EXPECT_EQ(result->multiArray("y")->shape(), (std::vector<std::int64_t>{1, 80, 7}));
    EXPECT_EQ(result->multiArray("z")->shape(), (std::vector<std::int64_t>{1, 8}));
    // 3001 is one past the upper bound of the range.
    EXPECT_THROW(
        loaded->prediction(MLDictionaryFeatureProvider({{"frames", zeros({1, 80, 3001})}, {"chunk", zeros({1, 8})}})),
        MLModelError);
    // 6 lies between the listed sizes 4 and 8 but is not one of them, so an enumerated input must
    // not be treated as a range.
    EXPECT_THROW(
        loaded->prediction(MLDictionaryFeatureProvider({{"frames", zeros({1, 80, 7})}, {"chunk", zeros({1, 6})}})),
        MLModelError);
}

TEST(ModelWriter, WritesMultiFunctionProgramsWithADefault) {
    // The name given here belongs to the first function. The call to function("negate") starts a
    // second one, and what follows goes into that, which is why x and y can be declared again. The
    // two multiply by 2 and -1, so {1, 2} gives {2, 4} or {-1, -2} and the output shows which one
    // ran.
    ModelWriter model("ios18", "double");
    model.input("x", DType::fp32, {2})
        .op("mul", {{"x", ref("x")}, {"y", f32(2)}}, {{"y", DType::fp32, {2}}})
        .output("y")
        .function("negate")
        .input("x", DType::fp32, {2})
        .op("mul", {{"x", ref("x")}, {"y", f32(-1)}}, {{"y", DType::fp32, {2}}})
        .output("y")
        .defaultFunction("negate");
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(makeArray({2}, {1, 2}))}});
    EXPECT_EQ(loadWritten(model)->prediction(input)->multiArray("y")->toFloats(), (std::vector<float>{-1, -2}));
    MLModelConfiguration configuration;
    // A name in the configuration wins over the default stored in the model.
    configuration.functionName = "double";
    const auto doubled = loadWritten(model, configuration);
    EXPECT_EQ(doubled->prediction(input)->multiArray("y")->toFloats(), (std::vector<float>{2, 4}));
    EXPECT_EQ(doubled->modelDescription().functionNames, (std::vector<std::string>{"double", "negate"}));
}

TEST(ModelWriter, WritesTheFilesTheModelStoreLooksFor) {
    sonvale::testing::TemporaryDirectory directory;
    ModelWriter model;
    // The program has no constants, yet the weight file is still expected among the files written.
    model.input("x", DType::fp32, {1}).op("relu", {{"x", ref("x")}}, {{"y", DType::fp32, {1}}}).output("y");
    model.write(directory / "Tiny.mlmodelc");
    for (const char *file : {"model.mil", "metadata.json", "coremldata.bin", "weights/weight.bin"})
        EXPECT_TRUE(std::filesystem::exists(directory / "Tiny.mlmodelc" / file)) << file;
}

// Every prefix of a real program either parses or fails with a load error, never anything worse.
TEST(ProgramParser, TruncatedProgramsFailCleanly) {
    ModelWriter model;
    model.rangeInput("x", DType::fp32, {1, 4}, {{1, 4}, {4, 4}})
        .constant("w", DType::fp16, {12}, std::vector<float>(12, 0.5f))
        .op("split", {{"x", ref("x")}, {"split_sizes", ints({2, 2})}, {"axis", i32(-1)}},
            {{"a", DType::fp32, {-1, 2}}, {"b", DType::fp32, {-1, 2}}})
        .op("concat", {{"values", tuple({"b", "a"})}, {"axis", i32(-1)}}, {{"y", DType::fp32, {-1, 4}}})
        .output("y");
    const std::string text = model.programText();
    // The full text must parse first, otherwise the failures in the loop would prove nothing about
    // truncation.
    EXPECT_NO_THROW(mil::parseProgram(text));
    // The longest prefix tried is three characters shorter than the text, so a program that lacks
    // only its last one or two characters is left out.
    for (std::size_t length = 0; length + 2 < text.size(); ++length) {
        try {
            mil::parseProgram(text.substr(0, length));
            ADD_FAILURE() << "a truncated program of " << length << " bytes parsed";
        } catch (const MLModelError &error) {
            EXPECT_NE(std::string(error.what()).find("model.mil line"), std::string::npos) << error.what();
        }
    }
}

TEST(ProgramParser, ReadsBothScalarSpellingsAndHexFloats) {
    // Written by hand to mix two spellings of a scalar type, tensor<fp32, []> and plain int32.
    // Both must give an empty shape. The hexadecimal float 0x1.8p+1 is 1.5 × 2 = 3.
    const std::string text =
        "program(1.0)\n[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"k\", \"v\"}})]\n{\n"
        "  func main<ios16>(tensor<fp32, [2]> x) {\n"
        "    tensor<fp32, []> s = const()[name = tensor<string, []>(\"s\"), val = tensor<fp32, []>(0x1.8p+1)];\n"
        "    int32 n = const()[val = int32(-3)];\n"
        "    tensor<fp32, [2]> y = mul(x = x, y = s)[name = tensor<string, []>(\"y\")];\n"
        "  } -> (y);\n}\n";
    const mil::MilProgram program = mil::parseProgram(text);
    ASSERT_EQ(program.functions.size(), 1u);
    // Constants count as operations in program order, so index 0 is s and index 1 is n.
    const auto &operations = program.functions[0].operations;
    EXPECT_EQ(operations[0].attributes.at("val").literal.number, 3.0);
    EXPECT_EQ(operations[1].outputs[0].type.shape.size(), 0u);
    EXPECT_EQ(*operations[1].attributes.at("val").literal.integer, -3);
    EXPECT_EQ(program.functions[0].opsetVersion, 16);
}

} // namespace
} // namespace sonvale::platform::ml

namespace sonvale::platform::ml {
namespace {

TEST(ModelWriter, NamesHeldInStringsMakeVariableReferences) {
    using namespace writer;
    // With std::string variables in place of literals, ref must still produce a reference to the
    // variable and not a string value. If it did not, relu would have no tensor to work on and the
    // expected {0, 2} from {-1, 2} would not appear.
    const std::string input = "x", output = "y";
    ModelWriter model;
    model.input(input, DType::fp32, {2}).op("relu", {{"x", ref(input)}}, {{output, DType::fp32, {2}}}).output(output);
    const auto loaded = testing::loadWritten(model);
    const MLDictionaryFeatureProvider feed({{input, MLFeatureValue(testing::makeArray({2}, {-1, 2}))}});
    EXPECT_EQ(loaded->prediction(feed)->multiArray(output)->toFloats(), (std::vector<float>{0, 2}));
}

} // namespace
} // namespace sonvale::platform::ml
