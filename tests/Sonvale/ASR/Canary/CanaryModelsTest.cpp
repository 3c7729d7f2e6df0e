/*
 * Checks how precision names are parsed, which compute units each model bundle is loaded with, and
 * how a model folder is judged complete. The tests build a temporary folder of empty bundle
 * directories plus a tiny vocabulary, then pass `CanaryModels::load` a recording loader in place
 * of a real one. That loader notes each bundle's name and compute units and returns a scripted
 * model, so the assertions read the recorder rather than run any model.
 */
#include "Sonvale/ASR/Canary/CanaryModels.hpp"

#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using testing::errorOf;

void fillFolder(const fs::path &folder, CanaryPrecision precision) {
    // The file list comes from `requiredModels`, so the folder follows the production list;
    // bundles are empty directories, and only the vocabulary has content.
    for (const auto &entry : ModelNames::Canary::requiredModels(precision))
        if (entry == "vocab.json")
            std::ofstream(folder / entry) << R"({"3": "<|endoftext|>", "10": "\u2581Hello"})";
        else
            fs::create_directories(folder / entry);
}

// Records the compute units each bundle was loaded with.
struct RecordingLoader {
    std::map<std::string, ml::MLComputeUnits> units;
    std::vector<std::string> order;
    ModelBundleOpener::Loader loader() {
        // The lambda captures `this`, so the recorder must outlive every use of the loader it
        // hands out.
        return [this](const fs::path &compiled, const ml::MLModelConfiguration &configuration) {
            units[compiled.filename().string()] = configuration.computeUnits;
            order.push_back(compiled.filename().string());
            return std::make_shared<testing::ScriptedModel>(
                ml::MLModelDescription{},
                [](const testing::ScriptedModel::Arrays &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
        };
    }
};

TEST(CanaryModelsTest, PrecisionsFromTheirRawValuesOnly) {
    EXPECT_EQ(canaryPrecision("int4"), CanaryPrecision::int4);
    EXPECT_EQ(canaryPrecision("fp16"), CanaryPrecision::fp16);
    EXPECT_EQ(canaryPrecision("int8"), CanaryPrecision::int8);
    for (const char *other : {"int16", "INT4", "", " int4", "fp32"})
        EXPECT_EQ(canaryPrecision(other), std::nullopt) << other;
    // A wrong count ends the test here, before elements 0 and 2 are indexed.
    ASSERT_EQ(allCanaryPrecisions.size(), 3U);
    EXPECT_EQ(allCanaryPrecisions[0], CanaryPrecision::int4);
    EXPECT_EQ(allCanaryPrecisions[2], CanaryPrecision::int8);
}

TEST(CanaryModelsTest, ComputeUnitsPerModelAndPrecision) {
    using U = ml::MLComputeUnits;
    const struct {
        CanaryPrecision precision;
        std::map<std::string, U> units;
    } cases[] = {
        {CanaryPrecision::int8,
         {{"Preprocessor.mlmodelc", U::cpuOnly},
          {"EncoderInt8.mlmodelc", U::cpuOnly},
          {"DecoderInt8.mlmodelc", U::cpuOnly},
          {"Projection.mlmodelc", U::cpuAndNeuralEngine}}},
        {CanaryPrecision::fp16,
         {{"Preprocessor.mlmodelc", U::cpuOnly},
          {"Encoder.mlmodelc", U::cpuAndNeuralEngine},
          {"Decoder.mlmodelc", U::cpuAndNeuralEngine},
          {"Projection.mlmodelc", U::cpuAndNeuralEngine}}},
        {CanaryPrecision::int4,
         {{"Preprocessor.mlmodelc", U::cpuOnly},
          {"EncoderInt4.mlmodelc", U::cpuAndNeuralEngine},
          {"DecoderInt4.mlmodelc", U::cpuAndNeuralEngine},
          {"Projection.mlmodelc", U::cpuAndNeuralEngine}}},
    };
    for (const auto &c : cases) {
        // A new folder for each case keeps one precision's bundles from satisfying the next one's
        // load.
        testing::TemporaryDirectory folder;
        fillFolder(folder.path(), c.precision);
        RecordingLoader recorder;
        const CanaryModels models = CanaryModels::load(folder.path(), c.precision, recorder.loader());
        // Comparing whole maps also fails on a bundle that is missing or loaded in addition, not
        // just on wrong units.
        EXPECT_EQ(recorder.units, c.units);
        EXPECT_EQ(recorder.order.front(), "Preprocessor.mlmodelc");
        EXPECT_EQ(recorder.order.back(), "Projection.mlmodelc");
        // The raw string in `fillFolder` keeps the backslash, so the JSON reader decodes the
        // escape there, while here the compiler does.
        EXPECT_EQ(models.tokenizer->piece(10), "\u2581Hello");
    }
}

TEST(CanaryModelsTest, PresenceIsPerPrecisionAndMissingBundlesAreNamed) {
    testing::TemporaryDirectory folder;
    fillFolder(folder.path(), CanaryPrecision::int4);
    EXPECT_TRUE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::fp16));
    EXPECT_FALSE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::int8));
    // A package is no compiled bundle for the presence check.
    fs::create_directories(folder / "Encoder.mlpackage");
    fs::create_directories(folder / "Decoder.mlpackage");
    EXPECT_FALSE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::fp16));
    // The int4 bundles all remain, so the vocabulary alone decides this result.
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::int4));

    RecordingLoader recorder;
    // The int4 folder already holds the preprocessor, so int8 loading gets past it and stops at
    // the encoder; the vocabulary removed above is not what gets reported.
    EXPECT_EQ(errorOf([&] { CanaryModels::load(folder.path(), CanaryPrecision::int8, recorder.loader()); }),
              "ASR processing failed: Canary model not found: EncoderInt8");
    // The projection bundle is in the folder too, yet is not opened once the encoder is found
    // missing.
    EXPECT_EQ(recorder.order, std::vector<std::string>{"Preprocessor.mlmodelc"});
}

} // namespace
} // namespace sonvale
