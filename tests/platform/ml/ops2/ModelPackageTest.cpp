/*
 * Takes models from the writer through a package and `MLModel::compileModel` to a compiled folder,
 * and checks that outputs, descriptions and metadata survive, that temporary folders go away and
 * that broken packages are refused. `mixedModel` supplies the model for most tests, and `predict`
 * loads a folder and runs it on repeatable inputs. `compileModel` puts its result in a parent
 * folder of its own, apart from the test's `TemporaryDirectory`, so each test that compiles
 * successfully must see that the parent is removed too.
 */
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/PackageWriter.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace sonvale::platform::ml {
namespace {
namespace model_package_test {

using namespace writer;
namespace fs = std::filesystem;

// A model touching what a package must carry: weights in the weight file, inline fp16, int, bool and
// string constants, a tuple argument, an operation with two outputs, and descriptions.
ModelWriter mixedModel() {
    // The halves of `scaled` are joined in swapped order, so rows 0 and 1 of `y` come from columns
    // 3 to 5 and rows 2 and 3 from columns 0 to 2. A package that mixed up the two outputs of
    // `split` or the order of the tuple would therefore change the result. The fp16 part is
    // enclosed by casts, which keeps the model's input and output fp32.
    ModelWriter model;
    model.input("x", DType::fp32, {2, 6})
        .constant("w", DType::fp32, {6, 6}, testing::randomValues(36, 3))
        .op("linear", {{"x", ref("x")}, {"weight", ref("w")}}, {{"h", DType::fp32, {2, 6}}})
        .op("cast", {{"x", ref("h")}, {"dtype", str("fp16")}}, {{"h16", DType::fp16, {2, 6}}})
        .op("mul", {{"x", ref("h16")}, {"y", floats({6}, {1, -2, 0.5f, 3, 1, 1}, DType::fp16)}},
            {{"scaled", DType::fp16, {2, 6}}})
        .op("split", {{"x", ref("scaled")}, {"num_splits", i32(2)}, {"axis", i32(1)}},
            {{"left", DType::fp16, {2, 3}}, {"right", DType::fp16, {2, 3}}})
        .op("concat", {{"values", tuple({"right", "left"})}, {"axis", i32(0)}, {"interleave", boolean(false)}},
            {{"joined", DType::fp16, {4, 3}}})
        .op("cast", {{"x", ref("joined")}, {"dtype", str("fp32")}}, {{"y", DType::fp32, {4, 3}}})
        .output("y")
        .shortDescription("x", "frames")
        .metadata("com.example.version", "7");
    return model;
}

// The seed is fixed, so two calls with the same block feed identical inputs and their outputs can
// be compared exactly.
std::vector<float> predict(const fs::path &folder, const blocks::ModelBlock &block) {
    const auto model = MLModel::load(folder);
    std::map<std::string, MLMultiArray> inputs;
    for (const auto &input : block.inputs) {
        std::int64_t count = 1;
        for (auto d : input.shape)
            count *= d;
        inputs.emplace(input.name,
                       testing::makeArray(input.shape, testing::randomValues(static_cast<std::size_t>(count), 8)));
    }
    return model->prediction(MLDictionaryFeatureProvider(inputs))->multiArray(block.output)->toFloats();
}

TEST(ModelPackage, CompiledPackageGivesTheCompiledFolderOutputs) {
    sonvale::testing::TemporaryDirectory directory;
    // The closing 0 stands in for the operation count, which `predict` does not use.
    blocks::ModelBlock mixed{mixedModel(), {{"x", DType::fp32, {2, 6}}}, "y", {4, 3}, 0};
    for (const auto &block :
         {mixed, blocks::conformerLayer(16, 2, 5, 6), blocks::bidirectionalLstmStack(4, 3, 2, 5, 1, 3)}) {
        // Each round reuses the same two names, so what the previous block left must go first. In
        // the first round there is nothing to remove, which `remove_all` accepts without an error.
        fs::remove_all(directory / "Direct.mlmodelc");
        fs::remove_all(directory / "Source.mlpackage");
        block.model.write(directory / "Direct.mlmodelc");
        writePackage(block.model, directory / "Source.mlpackage");
        const fs::path compiled = MLModel::compileModel(directory / "Source.mlpackage");
        EXPECT_EQ(compiled.filename(), "Source.mlmodelc");
        // The comparison is exact, with no tolerance: both folders should describe the same
        // operations on the same weights, so a single altered weight bit that reaches the output
        // fails the test.
        EXPECT_EQ(predict(compiled, block), predict(directory / "Direct.mlmodelc", block));
        // Removing only `compiled` would leave its temporary parent folder behind.
        fs::remove_all(compiled.parent_path());
    }
}

// Descriptions and metadata do not affect a prediction, so comparing outputs would not reveal
// their loss.
TEST(ModelPackage, CompiledPackageKeepsDescriptionsAndMetadata) {
    sonvale::testing::TemporaryDirectory directory;
    writePackage(mixedModel(), directory / "Mixed.mlpackage");
    const fs::path compiled = MLModel::compileModel(directory / "Mixed.mlpackage");
    const auto model = MLModel::load(compiled);
    const auto &description = model->modelDescription();
    EXPECT_EQ(description.inputDescriptionsByName.at("x").shortDescription, "frames");
    EXPECT_EQ(description.inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{2, 6}));
    EXPECT_EQ(description.creatorDefinedMetadata.at("com.example.version"), "7");
    fs::remove_all(compiled.parent_path());
}

TEST(ModelPackage, ACompiledCopyIsRemovedAfterTheLoadAndACompiledFolderIsKept) {
    sonvale::testing::TemporaryDirectory directory;
    writePackage(mixedModel(), directory / "Mixed.mlpackage");
    mixedModel().write(directory / "Mixed.mlmodelc");
    // Declared outside the block so that the path can still be checked once the copy is destroyed.
    fs::path temporary;
    {
        const CompiledModelCopy copy(directory / "Mixed.mlpackage");
        temporary = copy.folder();
        EXPECT_TRUE(copy.isTemporary());
        EXPECT_TRUE(fs::exists(temporary / "model.mil"));
        // The model is declared after `copy` and is therefore destroyed before it, so the folder
        // outlasts the loaded model.
        const auto model = MLModel::load(copy.folder());
        EXPECT_TRUE(model->modelDescription().inputDescriptionsByName.contains("x"));
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(temporary.parent_path()));
    {
        // A folder that is already compiled is used in place. The copy does not own it, so the
        // model must still be there after the block ends.
        const CompiledModelCopy copy(directory / "Mixed.mlmodelc");
        EXPECT_FALSE(copy.isTemporary());
        EXPECT_EQ(copy.folder(), directory / "Mixed.mlmodelc");
    }
    EXPECT_TRUE(fs::exists(directory / "Mixed.mlmodelc/model.mil"));
}

TEST(ModelPackage, ACompiledModelMovedOrDiscardedLeavesNoTemporaryFolder) {
    sonvale::testing::TemporaryDirectory directory;
    writePackage(mixedModel(), directory / "Mixed.mlpackage");
    const fs::path moved = MLModel::compileModel(directory / "Mixed.mlpackage");
    // A rename does not copy between file systems, so this needs the compiled folder and the test
    // directory to be on the same one.
    fs::rename(moved, directory / "Kept.mlmodelc");
    // The model has already left this path, yet the call must still clear away the empty parent
    // folder.
    MLModel::discardCompiledModel(moved);
    EXPECT_FALSE(fs::exists(moved.parent_path()));
    EXPECT_TRUE(fs::exists(directory / "Kept.mlmodelc/model.mil"));

    const fs::path discarded = MLModel::compileModel(directory / "Mixed.mlpackage");
    MLModel::discardCompiledModel(discarded);
    EXPECT_FALSE(fs::exists(discarded.parent_path()));
    // A folder the compiler did not make is never removed around a model, even once it is empty.
    fs::create_directories(directory / "Lone");
    // This model did come from the compiler, but its new parent did not; the parent is what
    // decides whether the folder around it may go.
    fs::rename(directory / "Kept.mlmodelc", directory / "Lone/Kept.mlmodelc");
    MLModel::discardCompiledModel(directory / "Lone/Kept.mlmodelc");
    EXPECT_FALSE(fs::exists(directory / "Lone/Kept.mlmodelc"));
    EXPECT_TRUE(fs::is_directory(directory / "Lone"));
}

// An output stream does not create folders, so the parents are made first. Binary mode keeps
// newline bytes in a model file from being translated.
void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ModelPackage, MalformedPackagesAreRefused) {
    sonvale::testing::TemporaryDirectory directory;
    writePackage(mixedModel(), directory / "Good.mlpackage");
    const fs::path modelProto = directory / "Good.mlpackage/Data/com.apple.CoreML/model.mlmodel";
    std::ifstream in(modelProto, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string manifest = R"({"rootModelIdentifier": "a", "itemInfoEntries": {"a": {"path": "PATH"}}})";
    // The path is relative to the package's `Data` folder.
    auto manifestTo = [&](const std::string &path) { return std::regex_replace(manifest, std::regex("PATH"), path); };
    struct Case {
        std::string label, manifest, model, expected;
    };
    // Each case breaks one thing and leaves the rest valid, so the expected message can be tied to
    // it. The path that leaves the package climbs from `Data` to the good package beside it, where
    // a valid model does exist; the refusal must therefore come from the location, not from a file
    // that cannot be found.
    const Case cases[] = {
        {"no manifest", "", bytes, "missing Manifest.json"},
        {"manifest leaving the package", manifestTo("../../Good.mlpackage/Data/com.apple.CoreML/model.mlmodel"), bytes,
         "outside the package"},
        {"manifest without a root", R"({"itemInfoEntries": {}})", bytes, "does not name the root model"},
        {"truncated model file", manifestTo("com.apple.CoreML/model.mlmodel"), bytes.substr(0, bytes.size() / 2),
         "malformed"},
        {"not an ML program", manifestTo("com.apple.CoreML/model.mlmodel"), std::string("\x08\x04", 2),
         "only ML programs"},
    };
    for (const Case &c : cases) {
        const fs::path folder = directory / (c.label + ".mlpackage");
        // An empty manifest text means that no file is written at all, which is the first case.
        if (!c.manifest.empty())
            writeText(folder / "Manifest.json", c.manifest);
        writeText(folder / "Data/com.apple.CoreML/model.mlmodel", c.model);
        try {
            MLModel::compileModel(folder);
            ADD_FAILURE() << c.label << " was compiled";
        } catch (const MLModelError &error) {
            // Matching part of the message ensures that a package refused for some other reason
            // still fails the test. An exception of another type is not caught here and fails it
            // as well.
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << c.label << ": " << error.what();
        }
    }
}

} // namespace model_package_test
} // namespace
} // namespace sonvale::platform::ml
