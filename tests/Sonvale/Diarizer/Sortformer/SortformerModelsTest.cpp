/*
 * Checks how the model wrapper chooses compute units, reads the configuration stored in a model's
 * metadata, fills its input arrays and finds its outputs under alternative names. A scripted model
 * returns fixed arrays whatever it is given, so each test varies one thing, such as the metadata,
 * an output name or an element type, and looks at the result or the error. The input side is
 * checked through the calls the scripted model records, including how arrays are reused between
 * them.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerModels.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;

constexpr std::uint64_t GiB = 1ULL << 30;

// Takes the arrays by value and stores them in the callback, so every call returns the same
// outputs. Here the callback receives arrays rather than plain values, and the description comes
// first in the constructor call.
std::shared_ptr<ScriptedModel> modelAnswering(ScriptedModel::Arrays outputs,
                                              std::map<std::string, std::string> metadata = {}) {
    platform::ml::MLModelDescription description;
    description.creatorDefinedMetadata = std::move(metadata);
    return std::make_shared<ScriptedModel>(description,
                                           [outputs](const ScriptedModel::Arrays &, std::size_t) { return outputs; });
}

// Gives 2 rows of 4 predictions, a length of 13 and a single 4-value embedding row. The sizes need
// not agree with each other, because the wrapper passes them on without comparing them. The
// embedding values are exactly representable in Float16, so the widening test can compare for
// equality.
ScriptedModel::Arrays standardOutputs(const std::string &suffix = "_out",
                                      MLMultiArrayDataType embeddingType = MLMultiArrayDataType::float32) {
    return {
        {"speaker_preds" + suffix, ScriptedModel::floats({1, 2, 4}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f})},
        {"chunk_pre_encoder_lengths" + suffix, ScriptedModel::floats({1}, {13}, MLMultiArrayDataType::int32)},
        {"chunk_pre_encoder_embs" + suffix,
         ScriptedModel::floats({1, 1, 4}, {1.5f, -2.0f, 0.25f, 3.0f}, embeddingType)}};
}

TEST(SortformerModels, RecommendedComputeUnits) {
    struct Case {
        const char *label;
        std::optional<Variant> variant;
        Precision precision;
        std::uint64_t memory;
        MLComputeUnits expected;
    };
    // CPU only needs three things at once: a high-context variant, fp16 precision and less than 8
    // GiB of memory. The cases fail one condition at a time, and the pair at 8 GiB - 1 and 8 GiB
    // pins down that the limit itself is enough.
    const Case cases[] = {
        {"highContextV2 fp16 on 4 GiB", Variant::highContextV2, Precision::fp16, 4 * GiB, MLComputeUnits::cpuOnly},
        {"highContextV2_1 fp16 just under 8 GiB", Variant::highContextV2_1, Precision::fp16, 8 * GiB - 1,
         MLComputeUnits::cpuOnly},
        {"exactly 8 GiB is enough", Variant::highContextV2_1, Precision::fp16, 8 * GiB, MLComputeUnits::all},
        {"palettized", Variant::highContextV2, Precision::palettized, 4 * GiB, MLComputeUnits::all},
        {"other variant", Variant::fastV2_1, Precision::fp16, 4 * GiB, MLComputeUnits::all},
        {"no variant", std::nullopt, Precision::fp16, 4 * GiB, MLComputeUnits::all},
    };
    for (const auto &c : cases) {
        SortformerConfig config = SortformerConfig::highContextV2();
        config.modelVariant = c.variant;
        config.precision = c.precision;
        // A new capture for each case, so that a message logged by an earlier case can't satisfy
        // or spoil the check of a later one.
        testing::LogCapture logs;
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(config, c.memory), c.expected) << c.label;
        EXPECT_EQ(logs.containsFragment("GB device with .cpuOnly"), c.expected == MLComputeUnits::cpuOnly) << c.label;
    }
    testing::LogCapture logs;
    SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2(), 4 * GiB);
    EXPECT_TRUE(logs.containsFragment("Loading large fp16 highContextV2 head on a 4.0GB device with .cpuOnly"));
}

TEST(SortformerModels, DefaultConfigurationFollowsCI) {
    const char *saved = std::getenv("CI");
    // Copied before the environment is changed, because setenv may invalidate the pointer that
    // getenv returned.
    const std::string previous = saved ? saved : "";
    setenv("CI", "", 1);
    const auto onCI = SortformerModels::defaultConfiguration();
    unsetenv("CI");
    const auto offCI = SortformerModels::defaultConfiguration();
    // Restored before any expectation runs, so other tests in the process see the original
    // environment whatever the outcome. If the variable was not set before, the unsetenv above has
    // already left it that way.
    if (saved)
        setenv("CI", previous.c_str(), 1);
    EXPECT_EQ(onCI.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(offCI.computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(onCI.allowLowPrecisionAccumulationOnGPU);
}

TEST(SortformerModels, EmbeddedConfig) {
    // The "+7" is deliberate: an explicit plus sign is accepted and read as 7.
    const std::map<std::string, std::string> complete{{"chunk_len", "6"},
                                                      {"chunk_left_context", "1"},
                                                      {"chunk_right_context", "+7"},
                                                      {"fifo_len", "40"},
                                                      {"spkcache_len", "188"}};
    struct Case {
        const char *label;
        std::map<std::string, std::string> changes;
        std::vector<std::string> removed;
        std::optional<SortformerModels::EmbeddedConfig> expected;
    };
    // One bad field makes the whole result absent, never a partly filled configuration. The parser
    // is stricter than std::strtol, which would skip the blank in " 188" and stop after the 0 of
    // "0x6". The value 99999999999 would fit 64 bits but not 32, and is rejected rather than
    // wrapped.
    const Case cases[] = {
        {"all five", {}, {}, SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}},
        {"negative values parse",
         {{"chunk_left_context", "-1"}},
         {},
         SortformerModels::EmbeddedConfig{6, -1, 7, 40, 188}},
        {"no fifo_len", {}, {"fifo_len"}, std::nullopt},
        {"blank", {{"spkcache_len", " 188"}}, {}, std::nullopt},
        {"not decimal", {{"chunk_len", "0x6"}}, {}, std::nullopt},
        {"overflows", {{"fifo_len", "99999999999"}}, {}, std::nullopt},
        {"empty", {{"chunk_len", ""}}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        auto metadata = complete;
        // Changes are applied before removals, each to a new copy of the complete set, so the
        // cases don't affect one another.
        for (const auto &[key, value] : c.changes)
            metadata[key] = value;
        for (const auto &key : c.removed)
            metadata.erase(key);
        const SortformerModels models(SortformerConfig(), modelAnswering(standardOutputs(), metadata), 0.0);
        EXPECT_EQ(models.embeddedConfig(), c.expected) << c.label;
    }
}

TEST(SortformerModels, RunMainModelFillsTheArraysItAllocatedOnce) {
    auto model = modelAnswering(standardOutputs());
    const SortformerModels models(SortformerConfig::fastV2_1(), model, 0.0);
    const std::vector<float> longChunk(112 * 128, 2.0f);
    const std::vector<float> shortChunk(104 * 128, 1.0f);
    const std::vector<float> fifo(3 * 512, 0.5f);
    const std::vector<float> tooLongFifo(41 * 512, 0.75f);
    // This longer call goes first to leave nonzero values in all 112 chunk rows and all 40 FIFO
    // rows. The shorter call after it then shows whether the reused arrays are cleared beyond the
    // new data.
    models.runMainModel(longChunk, 112, {}, 0, tooLongFifo, 41);
    const auto output = models.runMainModel(shortChunk, 104, {}, 0, fifo, 3);

    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Sharing storage means the second call overwrote the first call's arrays. What the first call
    // received can still be checked below, because at() returns the values recorded during that
    // call.
    EXPECT_TRUE(calls[0].inputs.at("chunk").sharesStorageWith(calls[1].inputs.at("chunk")));
    // The arrays keep full capacity even for a shorter chunk: 1 + 6 + 7 output frames times 8 is
    // 112 mel frames, and the valid part is given only by the length inputs.
    EXPECT_EQ(calls[1].inputs.at("chunk").shape(), (std::vector<std::int64_t>{1, 112, 128}));
    EXPECT_EQ(calls[1].inputs.at("spkcache").shape(), (std::vector<std::int64_t>{1, 188, 512}));
    EXPECT_EQ(calls[1].inputs.at("fifo").shape(), (std::vector<std::int64_t>{1, 40, 512}));
    EXPECT_EQ(calls[0].at("fifo").back(), 0.75f) << "a longer FIFO is cut to the array";
    const auto &chunk = calls[1].at("chunk");
    EXPECT_EQ(chunk[104 * 128 - 1], 1.0f);
    for (std::size_t i = 104 * 128; i < chunk.size(); ++i)
        ASSERT_EQ(chunk[i], 0.0f) << "the last 8 frames are cleared, value " << i;
    // The first value after the 3 valid rows, where the earlier call left 0.75.
    EXPECT_EQ(calls[1].at("fifo")[3 * 512], 0.0f);
    EXPECT_EQ(calls[1].at("chunk_lengths"), std::vector<float>{104});
    EXPECT_EQ(calls[1].at("fifo_lengths"), std::vector<float>{3});
    EXPECT_EQ(calls[1].at("spkcache_lengths"), std::vector<float>{0});
    // The 13 is the length output of the scripted model passed through, not a count made from the
    // returned embeddings, which hold only one row here.
    EXPECT_EQ(output.chunkLength, 13);
    EXPECT_EQ(output.predictions.size(), 8u);
    EXPECT_EQ(output.chunkEmbeddings, (std::vector<float>{1.5f, -2.0f, 0.25f, 3.0f}));
}

TEST(SortformerModels, RunMainModelOutputNames) {
    const auto emptyLengths = ScriptedModel::floats({0}, {}, MLMultiArrayDataType::int32);
    struct Case {
        const char *label;
        ScriptedModel::Arrays outputs;
        std::string error; // empty: succeeds
    };
    // Both helpers take the outputs by value and return the changed copy, so each case starts from
    // its own set.
    auto without = [](ScriptedModel::Arrays outputs, const std::string &name) {
        outputs.erase(name);
        return outputs;
    };
    auto with = [](ScriptedModel::Arrays outputs, const std::string &name, platform::ml::MLMultiArray array) {
        outputs[name] = std::move(array);
        return outputs;
    };
    // Names with and without "_out" are equivalent, except that Float16 embeddings are read only
    // under the suffixed name. A lengths array that is empty or not int32 counts as missing, so
    // the error names the output as if it were absent.
    const Case cases[] = {
        {"with _out", standardOutputs(), ""},
        {"without _out", standardOutputs(""), ""},
        {"Float16 embeddings widened", standardOutputs("_out", MLMultiArrayDataType::float16), ""},
        {"Float16 embeddings without _out are not read", standardOutputs("", MLMultiArrayDataType::float16),
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {"no embeddings", without(standardOutputs(), "chunk_pre_encoder_embs_out"),
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {"no predictions", without(standardOutputs(), "speaker_preds_out"),
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"empty lengths", with(standardOutputs(), "chunk_pre_encoder_lengths_out", emptyLengths),
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"float lengths", with(standardOutputs(), "chunk_pre_encoder_lengths_out", ScriptedModel::floats({1}, {13})),
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
    };
    for (const auto &c : cases) {
        const SortformerModels models(SortformerConfig(), modelAnswering(c.outputs), 0.0);
        const std::vector<float> chunk(104 * 128, 0.0f);
        if (c.error.empty()) {
            // Empty cache and FIFO with length 0 are valid input, as at the start of a session.
            const auto output = models.runMainModel(chunk, 104, {}, 0, {}, 0);
            EXPECT_EQ(output.chunkLength, 13) << c.label;
            EXPECT_EQ(output.predictions[7], 0.8f) << c.label;
            EXPECT_EQ(output.chunkEmbeddings, (std::vector<float>{1.5f, -2.0f, 0.25f, 3.0f})) << c.label;
            continue;
        }
        try {
            models.runMainModel(chunk, 104, {}, 0, {}, 0);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const SortformerError &error) {
            // The kind is checked as well as the text, since callers can branch on the kind
            // without parsing a message.
            EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed) << c.label;
            EXPECT_EQ(std::string(error.what()), c.error) << c.label;
        }
    }
}

TEST(SortformerModels, HubLoadNeedsAVariant) {
    SortformerConfig config;
    config.modelVariant = std::nullopt;
    try {
        // The variant is what selects a model to load, so without one the call must fail with the
        // library's own error. Any other exception type would escape the handler below and fail
        // the test.
        SortformerModels::loadFromHuggingFace(config, std::filesystem::temp_directory_path() / "unused");
        ADD_FAILURE() << "no error";
    } catch (const SortformerError &error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
}

} // namespace
} // namespace sonvale
