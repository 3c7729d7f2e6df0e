/*
 * Checks how one set of multilingual models is loaded from a folder once and then adopted by
 * several streaming managers, using model doubles in temporary folders. A SharedFolder lays out
 * the files and runs the preload, which fills a Set; SharedStreams passes that Set to two managers
 * and drives both with scripted audio chunks. The doubles keep what was compiled, configured and
 * called, and the tests read those records to prove what the preload did. The last group covers
 * the static helpers that name a variant folder, spot a corrupt vocabulary and decide whether a
 * folder is complete.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "MultilingualDoubles.hpp"
#include "support/ErrorText.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace shared_nemotron_multilingual_models_test {

using namespace testing::multilingual::chunk_test_names;
using platform::ml::MLComputeUnits;
using Set = SharedNemotronMultilingualModels;
namespace fs = std::filesystem;

// Prefix of the failure texts below; they are compared whole, so it has to match to the last
// space.
const std::string kFailed = "ASR processing failed: ";

// Packages compile into a folder of their own, under the same stem.
struct SharedFolder : Folder {
    // Kept apart from the model folder, so the path of a compiled package can't be confused with a
    // .mlmodelc that was laid out as input.
    testing::TemporaryDirectory compiledFolder;
    // Package file names in the order they were compiled. It stays empty when the models came from
    // .mlmodelc bundles.
    std::vector<std::string> compiled;

    // Passing nullptr as metadata leaves metadata.json out of the folder. The hook set here
    // captures this, so the object has to stay where it was built.
    explicit SharedFolder(const Names &files, const char *metadata = testing::multilingual::kMetadata)
        : Folder(files, metadata) {
        // Only computes a path and writes nothing: encoder.mlpackage is answered with
        // encoder.mlmodelc inside compiledFolder. The shared stem is what still leads to the right
        // double.
        compile = [this](const fs::path &package) {
            compiled.push_back(package.filename().string());
            return compiledFolder / (package.stem().string() + ".mlmodelc");
        };
    }
    // With nullopt the choice of compute units is left to preloadShared.
    Set preload(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt) {
        return Manager::preloadShared(path(), std::move(configuration), access());
    }
};

// Turns the filled slots of a set into names, so a whole set can be compared in one expectation.
// The result follows the table's order, and expected lists must be written in that order too.
Names loadedOf(const Set &set) {
    Names names;
    // Points at the set's own members instead of copying the model pointers, so the table is valid
    // only while the set lives.
    const std::vector<std::pair<const char *, const Set::ModelPointer *>> slots{
        {"encoder", &set.encoder},
        {"decoder", &set.decoder},
        {"joint", &set.joint},
        {"decoder_joint", &set.decoderJoint},
        {"decoder_joint_argmax", &set.decoderJointArgmax},
        {"decoder_joint_noencproj", &set.decoderJointNoEncProj},
        {"joint_noencproj_batched", &set.jointNoEncProjBatched}};
    for (const auto &[name, model] : slots)
        if (*model)
            names.emplace_back(name);
    return names;
}

// Each row lays out a folder and states either the slots that get filled or the exact failure.
// Rows that fail run without a tokenizer.json, which shows that their error is raised before that
// file matters.
TEST(SharedMultilingualModels, ThePreloadTakesWhatTheFolderHoldsOrSaysWhatIsMissing) {
    struct Row {
        std::string name;
        Names files;
        Names loaded;    // empty: the preload fails
        std::string log; // a message logged, or the failure's text with <folder> for the folder
        // Packages the preload must have compiled. Left empty, it demands that nothing was
        // compiled.
        Names compiled = {};
    };
    // The rows fix the precedence: argmax, then the projected fused form, then the plain one, and
    // a .mlmodelc before a .mlpackage of the same stem. In the fourth row, encoder and joint exist
    // in both forms, and the empty compiled list proves that the packages were passed over.
    const std::vector<Row> rows{
        {"fused only",
         {"encoder.mlmodelc", "decoder_joint.mlmodelc"},
         {"encoder", "decoder_joint"},
         "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."},
        {"argmax wins over the other fused forms",
         {"encoder.mlpackage", "decoder_joint_argmax.mlmodelc", "decoder_joint_noencproj.mlmodelc",
          "decoder_joint.mlmodelc"},
         {"encoder", "decoder_joint_argmax"},
         "Loaded shared decoder_joint_argmax.mlmodelc",
         {"encoder.mlpackage"}},
        {"projected fused over plain fused, from a package",
         {"encoder.mlmodelc", "decoder_joint_noencproj.mlpackage", "decoder_joint.mlmodelc"},
         {"encoder", "decoder_joint_noencproj"},
         "Compiled + loaded shared decoder_joint_noencproj.mlpackage",
         {"decoder_joint_noencproj.mlpackage"}},
        {"a compiled model wins over its package",
         {"encoder.mlmodelc", "encoder.mlpackage", "decoder.mlmodelc", "joint.mlmodelc", "joint.mlpackage",
          "joint_noencproj_batched.mlmodelc"},
         {"encoder", "decoder", "joint", "joint_noencproj_batched"},
         "Loaded shared joint_noencproj_batched.mlmodelc"},
        {"no encoder",
         {"decoder_joint.mlmodelc"},
         {},
         kFailed + "Neither encoder.mlmodelc nor encoder.mlpackage found in <folder>"},
        {"half the bare pair",
         {"encoder.mlmodelc", "decoder.mlmodelc"},
         {},
         kFailed + "No decode path in <folder>: provide a fused decoder_joint (B1/B3) or both bare "
                   "decoder.mlmodelc + joint.mlmodelc."},
        {"batched joint without the bare pair",
         {"encoder.mlmodelc", "decoder_joint.mlmodelc", "joint.mlmodelc", "joint_noencproj_batched.mlmodelc"},
         {},
         kFailed + "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — K=4 needs "
                   "both. Either add them or remove the smart-spec asset."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SharedFolder folder(row.files);
        fs::remove(folder.path() / "tokenizer.json"); // the decode path is judged before the tokenizer is read
        if (row.loaded.empty()) {
            auto expected = row.log;
            // The temporary path differs on each run, so it is filled in here; 8 is the length of
            // the placeholder.
            if (const auto at = expected.find("<folder>"); at != std::string::npos)
                expected.replace(at, 8, folder.path().string());
            EXPECT_EQ(errorOf([&] { folder.preload(); }), expected);
            continue;
        }
        // Put back for the rows that must load. The unnamed stream closes at the end of the
        // statement, so the content is on disk before the preload reads it.
        std::ofstream(folder.path() / "tokenizer.json") << R"({"5": "\u2581cinq"})";
        // Has to exist before the preload, whose messages are checked below.
        testing::LogCapture log;
        const auto set = folder.preload();
        EXPECT_EQ(loadedOf(set), row.loaded);
        EXPECT_TRUE(log.contains(row.log));
        EXPECT_TRUE(log.contains("Shared models preload complete — ready for N consumers"));
        EXPECT_EQ(folder.compiled, row.compiled);
        // No warm-up: no model has run.
        for (const auto &[stem, model] : folder.models)
            EXPECT_TRUE(model->calls().empty()) << stem;
    }
}

// Leaves out one required file at a time from a folder whose models would load.
TEST(SharedMultilingualModels, SettingsAndTokenizerAreRequired) {
    {
        SharedFolder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"}, nullptr);
        EXPECT_EQ(errorOf([&] { folder.preload(); }),
                  kFailed + "metadata.json not found at " + (folder.path() / "metadata.json").string() + ".");
    }
    SharedFolder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    fs::remove(folder.path() / "tokenizer.json");
    // Only the failure itself is required here, not its wording.
    EXPECT_NE(errorOf([&] { folder.preload(); }), "");
}

// All five variables ask for the CPU, yet only the batched joint may follow its own. The others
// keep the units of the configuration passed in.
TEST(SharedMultilingualModels, OnlyTheBatchedJointTakesAComputeUnitOverride) {
    SharedFolder folder({"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
                         "joint_noencproj_batched.mlmodelc"});
    // Owns the overrides until the test ends, so they are also in force for the second preload
    // below.
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    for (const char *name : {"SONVALE_ENCODER_CU", "SONVALE_DECODER_CU", "SONVALE_JOINT_CU", "SONVALE_DECODERJOINT_CU",
                             "SONVALE_JOINT_BATCHED_CU"})
        environment.push_back(std::make_unique<ScopedEnvironment>(name, "CPU"));
    platform::ml::MLModelConfiguration base;
    // Differs from both the override and the default, so each result shows which source it came
    // from.
    base.computeUnits = MLComputeUnits::cpuAndGPU;
    const auto set = folder.preload(base);
    for (const char *stem : {"encoder", "decoder", "joint", "decoder_joint"})
        EXPECT_EQ(folder.configurations.at(stem).computeUnits, MLComputeUnits::cpuAndGPU) << stem;
    // The override reaches this one model only; the configuration kept in the set, checked next,
    // still has the caller's units.
    EXPECT_EQ(folder.configurations.at("joint_noencproj_batched").computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.mlConfiguration->computeUnits, MLComputeUnits::cpuAndGPU);

    // Without a configuration from the caller, the set reports the default units.
    SharedFolder plain({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    EXPECT_EQ(plain.preload().mlConfiguration->computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

// Two streams on one set of chunk doubles: chunk n of a stream emits token 4 + n.
struct SharedStreams {
    std::shared_ptr<ChunkEncoder> encoder = std::make_shared<ChunkEncoder>();
    SharedFolder folder{{"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
                         "joint_noencproj_batched.mlmodelc"}};
    // Empty until the constructor has put its doubles in place and run the preload.
    Set set;
    // Declared after folder because their initializers call folder.access(); members are built in
    // the order of declaration.
    Manager first{std::nullopt, folder.access()}, second{std::nullopt, folder.access()};

    // The states describe the encoder's state features; the test of separate streams passes one to
    // get a stateful encoder.
    explicit SharedStreams(std::vector<ScriptedModel::Feature> states = {}) {
        // Chunks count from 1 here: the first puts token 5 on frame 0, the second token 6.
        encoder->script = [](int chunk) { return ChunkScript{{{0, Frame{4 + chunk}}}}; };
        // The doubles must be in place before the preload, since the set takes its model pointers
        // there.
        folder.models["encoder"] = testing::multilingual::chunkEncoder(encoder, std::move(states));
        folder.models["decoder_joint"] = testing::multilingual::fusedDecoder("encoder");
        // Four frames per batch, which both managers must report as batchedJointFrames. The 1025
        // logits cover ids 0 to 1024, where the doubles' metadata puts the blank.
        folder.models["joint_noencproj_batched"] = Folder::silentDouble(
            ScriptedModel::describe({{"encoder_proj", {1, 4, Manager::kProjectedWidth}}}, {{"logits", {1, 4, 1025}}}));
        set = folder.preload();
        // Chosen before adopting, so the test can see that adoption overwrites it.
        first.setPromptId(5);
        first.loadFromShared(set);
        second.loadFromShared(set);
    }
};

// Model pointers must be identical in both managers, while buffers, decoder states and tokens must
// be separate.
TEST(SharedMultilingualModels, StreamsOfOneSetShareModelsButNoState) {
    SharedStreams streams({{"encoder_state", {1, 2}}});
    auto &first = streams.first, &second = streams.second;
    // Taken after both managers have adopted the set; the later comparison guards the lookups in
    // between against adding a load.
    const auto loadsAtPreload = streams.folder.configurations.size();
    for (const auto *manager : {&first, &second}) {
        for (const auto *slot : {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"})
            EXPECT_EQ(manager->model(slot).get(), streams.folder.models.at(slot).get()) << slot;
        EXPECT_EQ(manager->sharedConfiguration().get(), streams.set.mlConfiguration.get());
        EXPECT_EQ(manager->batchedJointFrames(), 4);
        EXPECT_EQ(manager->promptId(), 2); // the settings' default replaces a chosen one
        EXPECT_TRUE(manager->hasEncoderState());
        EXPECT_EQ(manager->modelDirectory(), std::nullopt);
    }
    EXPECT_TRUE(streams.set.encoderIsStateful);
    EXPECT_EQ(streams.folder.configurations.size(), loadsAtPreload);
    EXPECT_TRUE(streams.folder.compiled.empty());
    // Address of the buffer the batched joint writes its logits into. If two streams had the same
    // one, each would overwrite the other's results.
    const auto backing = [](const Manager &manager) {
        return manager.predictionOptions("joint_noencproj_batched")->outputBackings.at("logits").dataPointer();
    };
    EXPECT_NE(backing(first), backing(second));
    EXPECT_NE(first.decoderHiddenState()->dataPointer(), second.decoderHiddenState()->dataPointer());

    // Each stream runs its own chunks: the second starts from its own first chunk.
    const std::vector<float> chunk(1600, 0.1F);
    // Two chunks for the first stream and one for the second, so a shared chunk count would show
    // up as a 6 in the second stream's tokens.
    first.process(chunk);
    first.process(chunk);
    second.process(chunk);
    EXPECT_EQ(first.accumulatedTokenIds(), (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(second.accumulatedTokenIds(), (std::vector<std::int64_t>{5}));

    // Cleaning one up leaves the set and the other stream working.
    first.cleanup();
    EXPECT_EQ(first.model("encoder"), nullptr);
    // The second stream's own second chunk, hence token 6 and the text "cinq six", whatever the
    // first one had run before its cleanup.
    second.process(chunk);
    EXPECT_EQ(second.finish(), "cinq six");
    EXPECT_NE(streams.set.encoder, nullptr);
}

// The manager first loads an argmax folder of its own, so anything left over from that load would
// show after adopting the set.
TEST(SharedMultilingualModels, AdoptingReplacesAnEarlierLoad) {
    SharedStreams streams;
    Folder own({"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    Manager manager(std::nullopt, own.access());
    manager.loadModels(own.path());
    manager.loadFromShared(streams.set);
    // No decoder_joint_argmax in the list: the slots are replaced as a whole, not merged with the
    // earlier ones.
    EXPECT_EQ(manager.loadedModelNames(),
              (Names{"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"}));
    EXPECT_EQ(manager.modelDirectory(), std::nullopt);
    // A set without models is refused with the same error as a manager that was never loaded.
    EXPECT_EQ(errorOf([&] { manager.loadFromShared(Set{}); }), "AsrManager not initialized. Call initialize() first.");
}

// MARK: - Variants in the store

TEST(MultilingualVariants, LanguageFamiliesNameTheVariantFolder) {
    // Upper case, a region after "-" or "_" and the longer "english" still find the family. The
    // empty code and the single letter "e" fall to the multilingual folder.
    for (const auto *code : {"EN", "pt-BR", "de_AT", "english", "es", "fr", "it"})
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    for (const auto *code : {"ja", "zh", "ru", "", "nl", "e"})
        EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
    // The family folder, a slash, then the chunk length in milliseconds with "ms" appended.
    EXPECT_EQ(Manager::variantFolderName("fr", 1120), "latin/1120ms");
    EXPECT_EQ(Manager::variantFolderName("ja", 560), "multilingual/560ms");
}

// Corrupt means that "<blank>" stands under an integer key other than the blank's id. Anything
// that can't be judged that way counts as not corrupt.
TEST(MultilingualVariants, AStrayBlankEntryMarksTheVocabularyCorrupt) {
    // The metadata of the doubles puts blank at 1024.
    struct Row {
        std::string name;
        std::string vocabulary;
        bool corrupt;
    };
    // Keys are compared as numbers: "+7" is 7 and therefore stray, "+1024" is the blank's own id.
    // A key such as "7a" is no integer even though it starts with one.
    const std::vector<Row> rows{
        {"blank at its own id", R"({"5": "a", "1024": "<blank>"})", false},
        {"blank also elsewhere", R"({"1024": "<blank>", "7": "<blank>"})", true},
        {"signed ids read as integers", R"({"+7": "<blank>"})", true},
        {"signed blank id", R"({"+1024": "<blank>"})", false},
        {"a key that is no integer", R"({"x7": "<blank>", "": "<blank>", "7a": "<blank>", "-": "<blank>"})", false},
        {"nested values are another layout", R"({"7": "<blank>", "8": {"a": 1}})", false},
        {"an array", R"(["<blank>", "<blank>"])", false},
        {"not JSON", R"({"7": "<blank>")", false},
        {"no blank", R"({"7": "s"})", false},
    };
    Folder folder({});
    const auto tokenizer = folder.path() / "tokenizer.json", metadata = folder.path() / "metadata.json";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Opening the stream truncates the file, so each row replaces the vocabulary of the one
        // before.
        std::ofstream(tokenizer) << row.vocabulary;
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(tokenizer, metadata), row.corrupt);
    }
    // The vocabulary is corrupt on purpose: false can then only come from the missing metadata,
    // which leaves no blank id to compare with.
    std::ofstream(tokenizer) << R"({"7": "<blank>"})";
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, folder.path() / "missing.json"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(folder.path() / "missing.json", metadata));
}

// Such items count as sound (the load that follows names them) and are never read: the FIFO is fed a
// corrupt vocabulary, which a reader that opens it would report.
TEST(MultilingualVariants, AVocabularyThatIsNoRegularFileIsNotRead) {
    Folder folder({});
    testing::forEachHostileFile(
        folder.path(), "tokenizer.json", (64ull << 20) + 1,
        [&](const fs::path &tokenizer, testing::HostileFile) {
            // The metadata is sound, so a result of true would mean that the item's content had
            // been read.
            EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, folder.path() / "metadata.json"));
        },
        testing::allHostileFiles(), R"({"7": "<blank>"})");
}

// A decode path is one fused form, or decoder and joint together. The encoder may be a package.
TEST(MultilingualVariants, AFolderIsCompleteWithSettingsVocabularyEncoderAndADecodePath) {
    struct Row {
        Names files;
        bool complete;
    };
    // Decoder without joint is only half a path, and a fused network without an encoder has
    // nothing to decode.
    const std::vector<Row> rows{
        {{"encoder.mlmodelc", "decoder_joint.mlmodelc"}, true},
        {{"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"}, true},
        {{"encoder.mlpackage", "decoder_joint_noencproj.mlmodelc"}, true},
        {{"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"}, true},
        {{"encoder.mlmodelc", "decoder.mlmodelc"}, false},
        {{"decoder_joint.mlmodelc"}, false},
        {{}, false},
    };
    for (const auto &row : rows) {
        Folder folder(row.files);
        EXPECT_EQ(Manager::variantFolderIsComplete(folder.path()), row.complete) << ::testing::PrintToString(row.files);
    }
    // This folder and the next hold the models of the first complete row, so the one file left out
    // decides the result.
    Folder noVocabulary({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    fs::remove(noVocabulary.path() / "tokenizer.json");
    EXPECT_FALSE(Manager::variantFolderIsComplete(noVocabulary.path()));
    Folder noSettings({"encoder.mlmodelc", "decoder_joint.mlmodelc"}, nullptr);
    EXPECT_FALSE(Manager::variantFolderIsComplete(noSettings.path()));
}

} // namespace shared_nemotron_multilingual_models_test
} // namespace
} // namespace sonvale
