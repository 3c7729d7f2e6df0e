/*
 * Tests how the diarization model is loaded from a folder, fed with streaming state and read back.
 * Inference tests run a scripted model that records the inputs and output backings of its calls,
 * so that packing, padding and masks can be checked against rows marked with known values. Loading
 * tests build a tiny real model in a temporary folder and add side files step by step, each step
 * reaching the next check in the loader. The last tests cover the release marker that decides
 * whether a cached folder is replaced.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Nemotron3Doubles.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sonvale {
namespace {
namespace nemotron3_models_test {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;

constexpr int N = 8;
constexpr int D = 512;

// Replaces an existing file, which lets a test write the same side file again with another size.
// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next load. The parent folder must exist, as the stream does not create it.
void writeBytes(const fs::path &path, std::size_t count, char value = 0) {
    std::ofstream(path, std::ios::binary) << std::string(count, value);
}

// Binary mode keeps line endings as given, which the marker with a carriage return in it depends
// on.
void writeText(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A model that passes its input through: enough for everything loading checks.
void writeTinyModel(const fs::path &bundle, bool package = false) {
    using namespace platform::ml::writer;
    ModelWriter model;
    model.input("x", DType::fp32, {1, 4}).op("relu", {{"x", ref("x")}}, {{"y", DType::fp32, {1, 4}}}).output("y");
    if (package)
        writePackage(model, bundle);
    else
        model.write(bundle);
}

// Passes only when body throws a Nemotron3Error of the load kind with exactly this detail. An
// exception of another type is not caught here and fails the test that called.
template <typename Body> void expectLoadFailure(Body body, const std::string &detail) {
    try {
        body();
        ADD_FAILURE() << "no error; expected " << detail;
    } catch (const Nemotron3Error &error) {
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::modelLoadFailed);
        EXPECT_EQ(error.detail(), detail);
    }
}

// Marks the first value of each row, 1000 + r in the cache and 2000 + r in the FIFO, so a value
// found in a model input tells which buffer and row it came from. The counts must fit the buffers
// of the configuration.
Nemotron3StreamingState stateWith(const Nemotron3Config &config, int cacheFrames, int fifoFrames) {
    Nemotron3StreamingState state(config);
    state.spkcacheLength = cacheFrames;
    state.fifoLength = fifoFrames;
    for (int r = 0; r < cacheFrames; ++r)
        state.spkcache[static_cast<std::size_t>(r * D)] = static_cast<float>(1000 + r);
    for (int r = 0; r < fifoFrames; ++r)
        state.fifo[static_cast<std::size_t>(r * D)] = static_cast<float>(2000 + r);
    return state;
}

TEST(Nemotron3Models, RunSendsTheStateAndReadsOutputsThroughTypedBackings) {
    const auto config = Nemotron3Config::fast();
    auto model = testing::scriptedNemotron3(config, MLMultiArrayDataType::float32);
    auto models = testing::scriptedModels(config, model);
    const auto state = stateWith(config, 3, 2);
    std::vector<float> chunk(101 * 128, -2.0f);
    const auto output = models.run(chunk, 101, state);
    // 101 mel frames at 8 per encoder frame round up to 13. The 317 rows below are 264 cache, 40
    // FIFO and 13 chunk rows, and the high-resolution output has 8 rows for each of them.
    EXPECT_EQ(output.chunkLength, 13);
    EXPECT_EQ(output.predictions.size(), 317u * N);
    EXPECT_EQ(output.highResPredictions.size(), 317u * 8 * N);
    EXPECT_EQ(output.chunkEmbeddings.size(), 13u * D);
    EXPECT_EQ(output.chunkEmbeddings[D + 1], 1.0f);

    const auto call = model->calls().at(0);
    EXPECT_EQ(call.at("chunk_lengths"), std::vector<float>{101});
    EXPECT_EQ(call.at("spkcache_lengths"), std::vector<float>{3});
    EXPECT_EQ(call.at("fifo_lengths"), std::vector<float>{2});
    EXPECT_EQ(call.at("spkcache")[2 * D], 1002.0f);
    // Three cache rows are in use, so row 3 is the first unused one and must reach the model as
    // zeros.
    EXPECT_EQ(call.at("spkcache")[3 * D], 0.0f);
    EXPECT_EQ(call.at("fifo")[D], 2001.0f);
    // The caller passed 101 frames of -2 and the model input holds 104, so the first value after
    // the given frames shows whether the rest was zeroed.
    EXPECT_EQ(call.at("chunk")[101 * 128], 0.0f);
    EXPECT_EQ(call.inputs.at("chunk").shape(), (std::vector<std::int64_t>{1, 104, 128}));
    ASSERT_EQ(call.backings.size(), 3u);
    for (const auto &[name, backing] : call.backings)
        EXPECT_EQ(backing.dataType(), MLMultiArrayDataType::float32) << name;
    EXPECT_EQ(call.backings.at("speaker_preds_10ms").shape(), (std::vector<std::int64_t>{1, 317 * 8, 8}));

    // An undeclared output is backed in half precision, and read back the same.
    auto undeclared = testing::scriptedNemotron3(config, std::nullopt);
    auto halfModels = testing::scriptedModels(config, undeclared);
    const auto half = halfModels.run(chunk, 101, state);
    const auto halfCall = undeclared->calls().at(0);
    for (const auto &[name, backing] : halfCall.backings)
        EXPECT_EQ(backing.dataType(), MLMultiArrayDataType::float16) << name;
    ASSERT_EQ(half.predictions.size(), output.predictions.size());
    // Half precision keeps about three decimal digits for values near one, hence a tolerance in
    // place of equality.
    for (std::size_t i = 0; i < half.predictions.size(); ++i)
        ASSERT_NEAR(half.predictions[i], output.predictions[i], 1e-3f) << i;
}

TEST(Nemotron3Models, RejectedBackingsAreDroppedOnceWithOneWarning) {
    const auto config = Nemotron3Config::fast();
    auto model = testing::scriptedNemotron3(config);
    model->setRejectsOutputBackings(true);
    auto models = testing::scriptedModels(config, model);
    const Nemotron3StreamingState state(config);
    const std::vector<float> chunk(104 * 128, -2.0f);
    testing::LogCapture logs;
    const auto first = models.run(chunk, 104, state);
    const auto second = models.run(chunk, 104, state);
    // The rejection is remembered in the models object. The second run therefore goes without
    // backings from the start, which is why two runs give a single warning.
    EXPECT_FALSE(models.usesOutputBackings());
    EXPECT_EQ(first.predictions, second.predictions);
    int warnings = 0;
    // rfind with position 0 matches only at the start of the message, and the comparison adds 0 or
    // 1 to the count.
    for (const auto &message : logs.messages())
        warnings += message.rfind("Output backings rejected (", 0) == 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(logs.containsFragment("); retrying without them"));
    // The rejected call, its retry and the second run.
    ASSERT_EQ(model->calls().size(), 2u);
    EXPECT_TRUE(model->calls().at(1).backings.empty());
}

TEST(Nemotron3Models, OutputsOfOtherSizesOrMissingAreInferenceFailures) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StreamingState state(config);
    const std::vector<float> chunk(104 * 128, 0.0f);
    struct Case {
        const char *what;
        ScriptedModel::Arrays outputs;
        std::string detail;
    };
    const auto zeros = [](std::vector<std::int64_t> shape) {
        std::int64_t count = 1;
        for (auto d : shape)
            count *= d;
        return testing::arrayOf(shape, std::vector<float>(static_cast<std::size_t>(count), 0.0f));
    };
    // The expected counts follow from the fast configuration: 317 rows of 8 are 2536 predictions
    // and 13 rows of 512 are 6656 embedding values. The wrong shapes give 300 * 8 = 2400 and 14 *
    // 512 = 7168. Each case has a single wrong or absent output, so the detail must name that one.
    const std::vector<Case> cases{
        {"short predictions",
         {{"speaker_preds", zeros({1, 300, 8})},
          {"speaker_preds_10ms", zeros({1, 317 * 8, 8})},
          {"chunk_pre_encode_embs", zeros({1, 13, 512})}},
         "speaker_preds has 2400 values, expected 2536"},
        {"long embeddings",
         {{"speaker_preds", zeros({1, 317, 8})},
          {"speaker_preds_10ms", zeros({1, 317 * 8, 8})},
          {"chunk_pre_encode_embs", zeros({1, 14, 512})}},
         "chunk_pre_encode_embs has 7168 values, expected 6656"},
        {"no embeddings",
         {{"speaker_preds", zeros({1, 317, 8})}, {"speaker_preds_10ms", zeros({1, 317 * 8, 8})}},
         "Missing chunk_pre_encode_embs output"},
    };
    for (const auto &c : cases) {
        // The script ignores its inputs and the call index and returns the outputs of the case
        // every time, so a retry after the rejected backings sees the same arrays.
        auto model = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{},
            [outputs = c.outputs](const ScriptedModel::Arrays &, std::size_t) { return outputs; });
        // Without backings a missing output cannot be read from its backing.
        model->setRejectsOutputBackings(true);
        auto models = testing::scriptedModels(config, model);
        try {
            models.run(chunk, 104, state);
            ADD_FAILURE() << c.what;
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.kind(), Nemotron3Error::Kind::inferenceFailed) << c.what;
            EXPECT_EQ(error.detail(), c.detail) << c.what;
        }
    }
}

TEST(Nemotron3Models, RunSplitPacksCacheFifoAndProjectedChunkWithBiasAndMask) {
    const auto config = *Nemotron3Config::preset("fast32-split");
    auto model = testing::scriptedNemotron3(config);
    auto models = testing::scriptedModels(config, model);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames()) * 128, 0.0f);
    // One encoder frame is projected from 8 mel frames of 128 bins, 1024 values in a row. Value 5
    // of each group holds t + 1, and the checks below expect it at position 5 of the projected
    // row, so a row's frame can be read from it.
    for (int t = 0; t < config.chunkEncFrames(); ++t)
        chunk[static_cast<std::size_t>(t) * 1024 + 5] = static_cast<float>(t + 1);

    // 288 mel frames make 36 encoder frames. With a full cache of 264 and a full FIFO of 40, all
    // 340 packed rows are in use and no row may be masked.
    const auto full = models.runSplit(chunk, 288, stateWith(config, 264, 40));
    EXPECT_EQ(full.chunkLength, 36);
    EXPECT_EQ(full.chunkEmbeddings.size(), 36u * D);
    EXPECT_EQ(full.chunkEmbeddings[35 * D + 5], 36.0f);
    auto call = model->calls().back();
    const auto &packed = call.at("packed");
    ASSERT_EQ(packed.size(), 340u * D);
    // The last row of each part is checked, where an offset wrong by one would show: the cache
    // ends at row 263, the FIFO at 303 and the chunk at 339.
    EXPECT_EQ(packed[263 * D], 1263.0f);
    EXPECT_EQ(packed[(264 + 39) * D], 2039.0f);
    EXPECT_EQ(packed[(304 + 35) * D + 5], 36.0f);
    for (float bias : call.at("attn_bias"))
        ASSERT_EQ(bias, 0.0f);
    EXPECT_EQ(call.inputs.at("attn_bias").shape(), (std::vector<std::int64_t>{1, 1, 1, 340}));
    EXPECT_EQ(call.inputs.at("output_mask").shape(), (std::vector<std::int64_t>{1, 340, 1}));

    // With an empty state the parts close up: the chunk starts at row 0 rather than after 304
    // blank rows. Rows 36 to 339 hold no frame, so they get the negative bias, a zero output mask
    // and zero content.
    models.runSplit(chunk, 288, stateWith(config, 0, 0));
    call = model->calls().back();
    for (int r = 0; r < 340; ++r) {
        const bool valid = r < 36;
        EXPECT_EQ(call.at("attn_bias")[static_cast<std::size_t>(r)], valid ? 0.0f : -30000.0f) << r;
        EXPECT_EQ(call.at("output_mask")[static_cast<std::size_t>(r)], valid ? 1.0f : 0.0f) << r;
        if (!valid) {
            EXPECT_EQ(call.at("packed")[static_cast<std::size_t>(r * D + 5)], 0.0f) << r;
        }
    }
    EXPECT_EQ(call.at("packed")[5], 1.0f);

    auto monolithic =
        testing::scriptedModels(Nemotron3Config::fast(), testing::scriptedNemotron3(Nemotron3Config::fast()));
    try {
        // The chunk is longer than the fast configuration takes, yet the expected detail names the
        // configuration, so that check has to come before any on sizes.
        monolithic.runSplit(chunk, 104, Nemotron3StreamingState(Nemotron3Config::fast()));
        ADD_FAILURE();
    } catch (const Nemotron3Error &error) {
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::invalidState);
        EXPECT_EQ(error.detail(), "runSplit called on a non-split configuration");
    }
}

TEST(Nemotron3Models, FloatsReadsPaddedHalfAndStridedLayouts) {
    using platform::ml::MLMultiArray;
    // The values are listed in logical order, last axis fastest, and floats must return that order
    // whatever the memory layout. With strides 8, 4, 1 the second row starts at offset 4, which
    // leaves offset 3 as padding. With strides 1, 2 the element at row r and column c lies at r +
    // 2 * c.
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    // Rows padded to 4 values; the padding must not be read.
    EXPECT_EQ(Nemotron3Models::floats(ScriptedModel::strided({1, 2, 3}, {8, 4, 1}, values)), values);
    EXPECT_EQ(
        Nemotron3Models::floats(ScriptedModel::strided({1, 2, 3}, {8, 4, 1}, values, MLMultiArrayDataType::float16)),
        values);
    // A column-major layout goes element by element.
    EXPECT_EQ(Nemotron3Models::floats(ScriptedModel::strided({2, 3}, {1, 2}, values)), values);
    // More than one leading axis of size above 1, dense.
    EXPECT_EQ(Nemotron3Models::floats(testing::arrayOf({2, 1, 3}, values)), values);
    EXPECT_EQ(Nemotron3Models::floats(testing::arrayOf({6}, values, MLMultiArrayDataType::float16)), values);
    EXPECT_EQ(Nemotron3Models::floats(testing::arrayOf({2, 3}, values, MLMultiArrayDataType::int32)), values);
    // 0.1 has no exact half-precision form. Widening a half to a float loses nothing, so the
    // result must equal the rounded value exactly.
    const auto half = Nemotron3Models::floats(testing::arrayOf({1, 1}, {0.1f}, MLMultiArrayDataType::float16));
    EXPECT_EQ(half.at(0), platform::ml::roundToHalf(0.1f));
}

TEST(Nemotron3Models, FolderLoadFallsBackToThePackageAndChecksSideFiles) {
    testing::TemporaryDirectory folder;
    const auto config = Nemotron3Config::fast();
    const fs::path dir = folder.path();

    // The steps below depend on their order: each adds what the previous error asked for, so that
    // the load gets as far as the next check.
    expectLoadFailure([&] { Nemotron3Models::load(config, dir); },
                      "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + dir.string());

    // Only the package form is written, so a load that gets past this point has used the fallback.
    writeTinyModel(dir / "Nemotron3Diarizer_fast.mlpackage", true);
    expectLoadFailure([&] { Nemotron3Models::load(config, dir); }, "Missing learnable_sil_emb.bin in " + dir.string());
    // 2044 bytes are 511 floats of 4 bytes, one fewer than the embedding needs; 2048 bytes make
    // the full 512.
    writeBytes(dir / "learnable_sil_emb.bin", 2044);
    expectLoadFailure([&] { Nemotron3Models::load(config, dir); },
                      "learnable_sil_emb.bin has 511 floats, expected 512");
    writeBytes(dir / "learnable_sil_emb.bin", 2048);
    // A projection of the wrong size does not matter to the monolithic graph.
    writeBytes(dir / "pre_encode_proj_t.bin", 2097156);
    testing::LogCapture logs;
    const auto models = Nemotron3Models::load(config, dir);
    EXPECT_EQ(models.silenceEmbedding().size(), 512u);
    EXPECT_FALSE(models.preEncodeProjection());
    EXPECT_TRUE(logs.containsFragment("Loaded Nemotron 3 diarization model in "));

    auto split = *Nemotron3Config::preset("fast32-split");
    // Points the split configuration at the tiny model already in the folder, so that the
    // projection is the one thing left to fail.
    split.modelFileName = "Nemotron3Diarizer_fast.mlmodelc";
    const std::string projectionError =
        "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + dir.string();
    // The file is still 2,097,156 bytes long, one float more than 1024 * 512 * 4 = 2,097,152. The
    // size has to match exactly; a longer file is not cut down.
    expectLoadFailure([&] { Nemotron3Models::load(split, dir); }, projectionError);
    writeBytes(dir / "pre_encode_proj_t.bin", 2097152);
    EXPECT_EQ(Nemotron3Models::load(split, dir).preEncodeProjection()->size(), 1024u * 512u);

    auto escaping = config;
    // The name climbs out of the folder with "..", and both ways of loading must refuse it.
    escaping.modelFileName = "../Nemotron3Diarizer_fast.mlmodelc";
    EXPECT_THROW(Nemotron3Models::load(escaping, dir), Nemotron3Error);
    EXPECT_THROW(Nemotron3Models::loadFromHuggingFace(escaping, dir), Nemotron3Error);
}

TEST(Nemotron3Models, HostileSideFilesAndMarkersAreRefusedUnread) {
    testing::TemporaryDirectory folder;
    const fs::path dir = folder.path();
    // A loadable model has to be in place first, or the load would throw for the missing model and
    // the side file would never be tested.
    writeTinyModel(dir / "Nemotron3Diarizer_fast.mlpackage", true);
    testing::forEachHostileFile(dir, "learnable_sil_emb.bin", std::uintmax_t{1} << 32,
                                [&](const fs::path &, testing::HostileFile kind) {
                                    EXPECT_THROW(Nemotron3Models::load(Nemotron3Config::fast(), dir), Nemotron3Error)
                                        << testing::nameOf(kind);
                                });
    // The marker text given to the helper is the current release name, so a result equal to it
    // would mean that the file had been read and accepted.
    testing::forEachHostileFile(
        dir, ".sonvale-nemotron3-weights", std::uintmax_t{1} << 32,
        [&](const fs::path &, testing::HostileFile kind) {
            EXPECT_NE(Nemotron3Models::cachedRelease(dir), std::optional<std::string>("ga-2026-09-23"))
                << testing::nameOf(kind);
        },
        testing::allHostileFiles(), "ga-2026-09-23\n");
}

TEST(Nemotron3Models, StaleCacheRuleKeepsOnlyTheCurrentReleaseExceptOffline) {
    struct Case {
        const char *what;
        std::optional<std::string> marker;
        bool offline;
        bool kept;
        std::string log;
    };
    // Blanks around the marker are ignored. A cache without a marker counts as older than the
    // current release. Offline mode keeps any cache, since a replacement could not be fetched, and
    // logs what it kept. An empty log text means that no message is checked.
    const std::vector<Case> cases{
        {"current", "ga-2026-09-23\n", false, true, ""},
        {"current with blanks", "  ga-2026-09-23 \r\n\t", false, true, ""},
        {"older", "ga-2025-01-01\n", false, false,
         "Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."},
        {"unmarked", std::nullopt, false, false,
         "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."},
        {"unmarked offline", std::nullopt, true, true,
         "Offline mode: keeping cached Nemotron 3 models from an earlier release"},
        {"older offline", "ga-2025-01-01", true, true,
         "Offline mode: keeping cached Nemotron 3 models from ga-2025-01-01"},
    };
    for (const auto &c : cases) {
        testing::TemporaryDirectory store;
        const fs::path folder = store.path() / "nemotron3";
        fs::create_directories(folder / "split");
        writeText(folder / "learnable_sil_emb.bin", "x");
        if (c.marker)
            writeText(folder / ".sonvale-nemotron3-weights", *c.marker);
        // The offline switch is shared by the whole process, so it is set just before the call and
        // put back before the checks.
        ModelHub::setOfflineMode(c.offline);
        testing::LogCapture logs;
        EXPECT_EQ(Nemotron3Models::replacesStaleCache(folder), !c.kept) << c.what;
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(fs::exists(folder / "learnable_sil_emb.bin")) << c.what << ": the rule only judges";
        if (!c.log.empty()) {
            EXPECT_TRUE(logs.contains(c.log)) << c.what;
        }
    }
    testing::TemporaryDirectory empty;
    // A folder that does not exist holds nothing stale, so there is nothing to replace.
    EXPECT_FALSE(Nemotron3Models::replacesStaleCache(empty.path() / "absent"));
}

} // namespace nemotron3_models_test
} // namespace
} // namespace sonvale
