/*
 * Exercises the multilingual streaming manager outside its chunk decoding: defaults, language and
 * prompt choice, decoder seeding, reset and cleanup, model loading, per-model compute units,
 * prediction options and warm-up. A Folder plays a model directory: its scripted doubles stand
 * behind the file names, its access object lets a manager load them, and it records the
 * configuration each stem was loaded with. A double has to be replaced in folder.models before the
 * load, because the manager keeps what the load handed it. After that the checks compare three
 * things: the manager's state, the calls the doubles recorded and the messages a LogCapture
 * caught. Loading itself runs models for the warm-up, so call counts are taken relative to the
 * load or expect those runs.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "MultilingualDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::errorOf;
using testing::LogCapture;
using testing::ScopedEnvironment;
using testing::ScriptedModel;
using Manager = StreamingNemotronMultilingualAsrManager;
using Names = std::vector<std::string>;
using testing::multilingual::Folder;
using testing::multilingual::kFrenchTag;

// MARK: - State, languages and prompts

TEST(StreamingNemotronMultilingualAsrManager, ANewManagerHoldsTheDefaults) {
    const Manager manager;
    // 101 is also where a missing or unknown language leads in the next test, so a manager nobody
    // configured acts as if the language were auto.
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_FALSE(manager.forcedPrefixEnabled());
    EXPECT_FALSE(manager.appendTerminalPunctuation());
    // This value holds only until metadata is read: with the folder used below, loading turns the
    // last token into 1024.
    EXPECT_EQ(manager.lastToken(), 13087);
    EXPECT_EQ(manager.mlConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    for (const auto value :
         {manager.chunkCount(), manager.vadSkipCount(), manager.specWindowsTotal(), manager.specWindowsAllBlank(),
          manager.specWindowsHitNonBlank(), manager.detectedBlankSpanCount(), manager.blankRescueCount()})
        EXPECT_EQ(value, 0);
    // The three timers are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(manager.prepNanos() + manager.encNanos() + manager.decNanos(), 0u);
    EXPECT_TRUE(manager.loadedModelNames().empty());
}

TEST(StreamingNemotronMultilingualAsrManager, LanguageAndExplicitPromptIdsLastSetWins) {
    LogCapture log;
    Manager manager;
    // A missing language is logged as auto and selects the default prompt.
    manager.setLanguage(std::nullopt);
    EXPECT_TRUE(log.contains("Prompt id set to 101 for language auto"));
    // The explicit id is overwritten by the setLanguage call after it, even though that language
    // is unknown: the fallback to 101 counts as a setting too and does not leave 7 in place.
    manager.setPromptId(7);
    manager.setLanguage("xx"); // unknown: the default prompt
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_TRUE(log.contains("Prompt id set to 101 for language xx"));
    // A negative id is accepted, since the limit is the 32-bit range and not a list of known
    // prompts.
    manager.setPromptId(-3);
    EXPECT_EQ(manager.promptId(), -3);
    // 1 << 31 is 2147483648, one more than the largest signed 32-bit value. The check comes before
    // the assignment, so the id stays -3 afterwards.
    EXPECT_EQ(errorOf([&] { manager.setPromptId(std::int64_t{1} << 31); }),
              "ASR processing failed: Prompt id 2147483648 is outside the 32-bit range");
    EXPECT_EQ(manager.promptId(), -3);
}

TEST(StreamingNemotronMultilingualAsrManager, TheForcedPrefixWithoutModelsOnlySetsItsFlag) {
    LogCapture log;
    Manager manager;
    manager.setLanguage("fr");
    // Drops the message of setLanguage, so that the exact comparison below sees what
    // setForcedPrefix logs and nothing else.
    log.clear();
    manager.setForcedPrefix(true);
    EXPECT_TRUE(manager.forcedPrefixEnabled());
    // Comparing the whole list shows that no seeding was tried without models, as a skipped or
    // failed attempt would have left a message of its own.
    EXPECT_EQ(log.messages(), Names{"Forced prefix enabled"});
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
}

TEST(StreamingNemotronMultilingualAsrManager, TheForcedPrefixSeedsThePlainDecoderWithTheLanguageTag) {
    // The bare decoder matters here: seeding runs that model by itself, which a fused decoder
    // cannot stand in for.
    Folder folder({"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    auto manager = folder.loaded();
    // The folder's metadata brings its own default prompt, 2, in place of the 101 an unloaded
    // manager starts with.
    EXPECT_EQ(manager->promptId(), 2);
    // The warm-up during loading may already have run the decoder, so the seeding run is counted
    // from here.
    const auto decoderCallsAfterLoad = folder.models["decoder"]->calls().size();

    // Setting the language first, then switching the prefix on, seeds as well.
    manager->setLanguage("fr");
    EXPECT_EQ(manager->promptId(), 3);
    // With the prefix still off, a language chooses the prompt but is not reported as detected.
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    manager->setForcedPrefix(true);
    EXPECT_EQ(manager->detectedLanguage(), "fr");
    EXPECT_EQ(manager->lastToken(), kFrenchTag);
    const auto calls = folder.models["decoder"]->calls();
    // Exactly one decoder run makes up the seed. The assertion stops the test here on a mismatch,
    // because the lines below read the last call.
    ASSERT_EQ(calls.size(), decoderCallsAfterLoad + 1);
    EXPECT_EQ(calls.back().at("token"), std::vector<float>{kFrenchTag});
    EXPECT_EQ(calls.back().at("token_length"), std::vector<float>{1});
    // The seeding run gets no output backings, so the states it returns are arrays the model made
    // for this call.
    EXPECT_TRUE(calls.back().backings.empty());
    // The hidden state started at zero, so 1 shows that the state returned by the seeding run was
    // stored and not just computed.
    EXPECT_EQ(manager->decoderHiddenState()->value(0), 1.0); // the double's h_out is h_in + 1

    // Switching off keeps the state; a reset clears the language and, with the prefix on, seeds again.
    manager->setForcedPrefix(false);
    EXPECT_EQ(manager->lastToken(), kFrenchTag);
    // With the prefix off, a reset goes back to a plain start: no language, and 1024 as the token
    // fed first.
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager->lastToken(), 1024);
    manager->setLanguage("de");
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    // This is the same order as above, language first and prefix second, now from a state that was
    // just reset.
    manager->setForcedPrefix(true);
    EXPECT_EQ(manager->detectedLanguage(), "de");
    // The reset clears the language and then seeds again because the prefix is on, so "de"
    // reappears instead of being left over. The prompt id is a setting and not stream state, so it
    // survives.
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), "de");
    EXPECT_EQ(manager->promptId(), 4);
}

TEST(StreamingNemotronMultilingualAsrManager, SeedingProblemsAreLoggedAndLeaveTheStateAlone) {
    Folder folder({"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    // The decoder double calls through this variable, so its behaviour can change after loading.
    // While it is empty the double answers with no arrays at all, which the warm-up during loading
    // has to tolerate.
    std::function<ScriptedModel::Arrays(const ScriptedModel::Arrays &)> answer;
    folder.models["decoder"] = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [&](const ScriptedModel::Arrays &in, std::size_t) { return answer ? answer(in) : ScriptedModel::Arrays{}; });
    auto manager = folder.loaded();
    manager->setForcedPrefix(true);
    // The capture starts after the prefix was switched on, so what it holds comes from the
    // setLanguage calls below.
    LogCapture log;

    manager->setLanguage("es"); // no tag in the vocabulary
    EXPECT_TRUE(log.contains("Forced prefix: no lang-tag token for es; skipping seed"));
    // Returns h_out without c_out. Half a state is refused as a whole, as storing one part would
    // pair a new hidden state with an old cell state.
    answer = [](const ScriptedModel::Arrays &in) { return ScriptedModel::Arrays{{"h_out", in.at("h_in")}}; };
    manager->setLanguage("fr");
    EXPECT_TRUE(log.contains("Forced prefix: decoder did not return h_out/c_out; skipping"));
    // An exception from the model is caught inside setLanguage and becomes a log message, so
    // choosing a language does not fail because the seed did.
    answer = [](const ScriptedModel::Arrays &) -> ScriptedModel::Arrays { throw std::runtime_error("decoder broke"); };
    manager->setLanguage("fr");
    EXPECT_TRUE(log.contains("Forced prefix seeding failed: decoder broke"));
    // The prompt still follows the language after the failed seeds; what stays untouched is the
    // decoder side, meaning the last token and the detected language.
    EXPECT_EQ(manager->promptId(), 3);
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager->lastToken(), 1024);
    // Called directly, the same step lets the exception out. The logging belongs to the callers
    // that seed as a side effect.
    EXPECT_EQ(errorOf([&] { manager->applyForcedPrefixIfNeeded(); }), "decoder broke");
}

TEST(StreamingNemotronMultilingualAsrManager, FusedDecodersAloneNeverSeed) {
    // There is a decode path here but no bare decoder, so the prefix has nothing to run the tag
    // through and the state stays at its start.
    Folder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    auto manager = folder.loaded();
    manager->setForcedPrefix(true);
    manager->setLanguage("fr");
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager->lastToken(), 1024);
}

TEST(StreamingNemotronMultilingualAsrManager, AFailedResetDropsTheOldStreamState) {
    Folder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    // Declaring cache_channel as a state makes this a stateful encoder, which gives the reset an
    // encoder state to create again as well as the decoder arrays.
    folder.models["encoder"] = folder.encoderDouble({{"cache_channel", {1, 2, 3, 4}}});
    auto manager = folder.loaded();
    ASSERT_TRUE(manager->hasEncoderState());
    ASSERT_TRUE(manager->decoderHiddenState());
    // From here on the folder refuses to create states, as happens when memory runs out.
    folder.failStates = true;
    LogCapture log;
    // reset reports the failure in the log and returns, while resetStates below throws it to the
    // caller.
    manager->reset();
    EXPECT_TRUE(log.contains("Failed to reset states: no memory for the state"));
    // Both states are gone and not kept from before: audio of the next stream decoded on the old
    // caches would carry the previous speech into it.
    EXPECT_FALSE(manager->hasEncoderState());
    EXPECT_FALSE(manager->decoderHiddenState());
    EXPECT_EQ(errorOf([&] { manager->resetStates(); }), "no memory for the state");
    // The manager recovers with a plain reset once states can be made again; no reload is needed.
    folder.failStates = false;
    manager->reset();
    EXPECT_TRUE(manager->hasEncoderState());
    EXPECT_TRUE(manager->decoderHiddenState());
}

TEST(StreamingNemotronMultilingualAsrManager, CleanupReleasesEverythingAndAllowsANewLoad) {
    Folder folder({"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    auto manager = folder.loaded();
    LogCapture log;
    manager->cleanup();
    EXPECT_TRUE(log.contains("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_TRUE(manager->loadedModelNames().empty());
    EXPECT_FALSE(manager->decoderHiddenState());
    // The options hold output arrays shaped for the models that were released, so they have to go
    // with them.
    EXPECT_FALSE(manager->predictionOptions("decoder"));
    // The same manager object loads again, which shows that cleanup leaves it usable.
    manager->loadModels(folder.path());
    EXPECT_EQ(manager->loadedModelNames(), (Names{"encoder", "decoder", "joint"}));
}

// MARK: - Loading

TEST(StreamingNemotronMultilingualAsrManager, LoadingNeedsMetadataThenAnEncoder) {
    // The null metadata stands for a folder without metadata.json. Its model files are present, so
    // the missing metadata alone causes the failure.
    Folder noMetadata({"encoder.mlmodelc", "decoder_joint.mlmodelc"}, nullptr);
    Manager first(std::nullopt, noMetadata.access());
    EXPECT_EQ(errorOf([&] { first.loadModels(noMetadata.path()); }),
              "ASR processing failed: metadata.json not found at " + (noMetadata.path() / "metadata.json").string() +
                  ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    // The directory is stored before the metadata is looked up, so it names the folder that was
    // tried even when the load fails.
    EXPECT_EQ(first.modelDirectory(), noMetadata.path());
    // No configuration was recorded, so the load stopped before it opened a model.
    EXPECT_TRUE(noMetadata.configurations.empty());

    Folder noEncoder({"decoder_joint.mlmodelc"});
    Manager second(std::nullopt, noEncoder.access());
    EXPECT_EQ(errorOf([&] { second.loadModels(noEncoder.path()); }),
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " +
                  noEncoder.path().string());
    // The metadata takes effect before the encoder is looked for. A failed load therefore leaves
    // the folder's chunk length, prompt and start token in the manager.
    EXPECT_EQ(second.config().chunkMs, 100);
    EXPECT_EQ(second.promptId(), 2);
    EXPECT_EQ(second.lastToken(), 1024);
}

TEST(StreamingNemotronMultilingualAsrManager, LoadsThePreferredDecoderFormsAndRefusesFoldersWithoutADecodePath) {
    struct Case {
        Names files;
        Names loaded;      // empty: the load fails
        std::string error; // the failure's message after the folder's path
        bool lean = false;
    };
    const std::string smartSpec = "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — "
                                  "K=4 needs both. Either add them or remove the smart-spec asset.";
    const std::string noPath =
        ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.";
    // The fused forms exclude one another, in the order argmax, noencproj, plain decoder_joint,
    // and the first one found is loaded. Bare models are loaded beside it when present, even a
    // decoder without its joint. Such a lone decoder is no decode path by itself. The batched
    // joint needs both bare models, so the last row fails although its fused form could decode.
    const std::vector<Case> cases{
        {{"decoder_joint_argmax.mlmodelc", "decoder_joint_noencproj.mlpackage", "decoder_joint.mlmodelc",
          "decoder.mlmodelc", "joint.mlmodelc"},
         {"encoder", "decoder", "joint", "decoder_joint_argmax"},
         ""},
        {{"decoder_joint_noencproj.mlmodelc", "decoder_joint.mlmodelc"},
         {"encoder", "decoder_joint_noencproj"},
         "",
         true},
        {{"decoder_joint.mlpackage"}, {"encoder", "decoder_joint"}, "", true},
        {{"decoder_joint.mlmodelc", "decoder.mlmodelc"}, {"encoder", "decoder", "decoder_joint"}, ""},
        {{"decoder.mlmodelc", "joint.mlmodelc", "joint_noencproj_batched.mlmodelc"},
         {"encoder", "decoder", "joint", "joint_noencproj_batched"},
         ""},
        {{}, {}, noPath},
        {{"decoder.mlmodelc"}, {}, noPath},
        {{"decoder_joint.mlmodelc", "joint_noencproj_batched.mlmodelc"}, {}, smartSpec},
    };
    for (const auto &item : cases) {
        Names files = item.files;
        // Every row gets an encoder, so a failure can only come from the decoder files.
        files.push_back("encoder.mlmodelc");
        SCOPED_TRACE(::testing::PrintToString(files));
        Folder folder(files);
        Manager::ModelAccess access = folder.access();
        // Packages "compile" to themselves here.
        access.compile = [](const fs::path &package) { return package; };
        // A move that fails stands for a model folder that cannot be written to. The rows with a
        // package have to load all the same.
        access.move = [](const fs::path &, const fs::path &) { throw std::runtime_error("read-only"); };
        Manager manager(std::nullopt, access);
        LogCapture log;
        if (item.loaded.empty()) {
            // The two failures differ in form: the one about the batched joint is a fixed text,
            // the other carries the folder's path in the middle.
            const std::string expected = item.error == smartSpec ? "ASR processing failed: " + smartSpec
                                                                 : "ASR processing failed: No decode path in " +
                                                                       folder.path().string() + item.error;
            EXPECT_EQ(errorOf([&] { manager.loadModels(folder.path()); }), expected);
            continue;
        }
        manager.loadModels(folder.path());
        EXPECT_EQ(manager.loadedModelNames(), item.loaded);
        // Lean means that neither bare model is there. A fused form beside a lone decoder is
        // therefore not reported as lean.
        EXPECT_EQ(log.contains("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."), item.lean);
        EXPECT_TRUE(log.contains("Nemotron multilingual models loaded successfully (100ms chunks)."));
    }
}

TEST(StreamingNemotronMultilingualAsrManager, AReloadKeepsNothingOfTheFirstFolder) {
    // The first folder brings everything a reload could leave behind: a stateful encoder, a
    // batched joint with its width, prediction options and the bare models.
    Folder first({"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint_argmax.mlmodelc",
                  "joint_noencproj_batched.mlmodelc"});
    first.models["encoder"] = first.encoderDouble({{"cache_channel", {1, 2, 3, 4}}});
    first.models["joint_noencproj_batched"] =
        Folder::silentDouble(ScriptedModel::describe({{"encoder_proj", {1, 4, 640}}}, {{"logits", {1, 4, 1025}}}));
    // 20 mel frames become 200 ms below, so one frame stands for 10 ms, and the length differs
    // from the 100 ms of the default metadata.
    Folder second({"encoder.mlmodelc", "decoder_joint.mlmodelc"},
                  R"({"chunk_mel_frames": 20, "cache_channel_shape": [1, 1, 1, 1], "cache_time_shape": [1, 1, 1, 1]})");
    Manager manager(std::nullopt, first.access());
    manager.loadModels(first.path());
    ASSERT_TRUE(manager.hasEncoderState());
    ASSERT_EQ(manager.batchedJointFrames(), 4);
    ASSERT_TRUE(manager.predictionOptions("joint_noencproj_batched"));

    // The second folder's files are found by the first folder's loader, which hands out its own doubles.
    first.models["decoder_joint"] = second.models["decoder_joint"];
    // The encoder of the second folder has no state, which is what lets the check below tell a
    // dropped encoder state from a kept one.
    first.models["encoder"] = second.models["encoder"];
    manager.loadModels(second.path());
    EXPECT_EQ(manager.loadedModelNames(), (Names{"encoder", "decoder_joint"}));
    EXPECT_EQ(manager.model("encoder"), second.models["encoder"]);
    EXPECT_FALSE(manager.hasEncoderState());
    // Without a batched joint the width falls back to 8. A 4 here would be left over from the
    // first folder.
    EXPECT_EQ(manager.batchedJointFrames(), 8);
    EXPECT_FALSE(manager.predictionOptions("joint_noencproj_batched"));
    EXPECT_EQ(manager.config().chunkMs, 200);
    EXPECT_EQ(manager.modelDirectory(), second.path());
}

TEST(StreamingNemotronMultilingualAsrManager, ComputeUnitVariablesChooseEachModelsUnits) {
    struct Case {
        std::optional<std::string> value;
        std::optional<MLComputeUnits> units; // none: the base configuration
        std::string message;
    };
    // The text is upper-cased before it is compared, so "All" matches, but it is not trimmed: "
    // cpu" keeps its blank and is unknown. "GPU" alone is no accepted name. An empty value counts
    // as set, so it earns a warning where an unset variable is silent.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, ""},
        {"cpu", MLComputeUnits::cpuOnly, "SONVALE_JOINT_CU=CPU → MLComputeUnits.0"},
        {"CPU_ONLY", MLComputeUnits::cpuOnly, "SONVALE_JOINT_CU=CPU_ONLY → MLComputeUnits.0"},
        {"cpu_and_gpu", MLComputeUnits::cpuAndGPU, "SONVALE_JOINT_CU=CPU_AND_GPU → MLComputeUnits.1"},
        {"All", MLComputeUnits::all, "SONVALE_JOINT_CU=ALL → MLComputeUnits.2"},
        {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, "SONVALE_JOINT_CU=CPU_AND_NE → MLComputeUnits.3"},
        {"GPU", std::nullopt, "Unknown value for SONVALE_JOINT_CU: GPU; ignoring"},
        {"", std::nullopt, "Unknown value for SONVALE_JOINT_CU: ; ignoring"},
        {" cpu", std::nullopt, "Unknown value for SONVALE_JOINT_CU:  CPU; ignoring"},
    };
    MLModelConfiguration base;
    base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    // The flag tells a kept base from a new configuration. For cpu_and_ne the units equal those of
    // the base, so comparing units alone could not show that the override was applied.
    base.allowLowPrecisionAccumulationOnGPU = true;
    const AppLogger logger("test");
    for (const auto &item : cases) {
        SCOPED_TRACE(item.value.value_or("<unset>"));
        ScopedEnvironment variable("SONVALE_JOINT_CU", item.value);
        LogCapture log;
        const auto chosen = Manager::computeUnitOverride("SONVALE_JOINT_CU", base, logger);
        EXPECT_EQ(chosen.computeUnits, item.units.value_or(base.computeUnits));
        // An accepted value yields a configuration without the flag; an ignored or absent one
        // returns the base with it.
        EXPECT_EQ(chosen.allowLowPrecisionAccumulationOnGPU, !item.units);
        EXPECT_EQ(log.messages(), item.message.empty() ? Names{} : Names{item.message});
    }
}

TEST(StreamingNemotronMultilingualAsrManager, LoadingAppliesTheVariablesToTheirModelsOnly) {
    // joint is there without a decoder, so it is loaded and its variable is read, while the
    // decoder's variable has no model to apply to.
    Folder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc", "joint.mlmodelc"});
    ScopedEnvironment encoder("SONVALE_ENCODER_CU", "cpu_and_gpu");
    ScopedEnvironment fused("SONVALE_DECODERJOINT_CU", "CPU");
    ScopedEnvironment decoder("SONVALE_DECODER_CU", "ALL");
    // A value that is not understood must leave joint on the manager's own configuration and say
    // so.
    ScopedEnvironment joint("SONVALE_JOINT_CU", "GPU");
    LogCapture log;
    folder.loaded();
    EXPECT_EQ(folder.configurations["encoder"].computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(folder.configurations["encoder"].allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.contains("SONVALE_ENCODER_CU=CPU_AND_GPU → MLComputeUnits.1"));
    // The plain fused decoder always takes the manager's configuration; the folder has no decoder.
    EXPECT_EQ(folder.configurations["decoder_joint"].computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(folder.configurations["joint"].computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log.contains("Unknown value for SONVALE_JOINT_CU: GPU; ignoring"));
    EXPECT_TRUE(log.contains("Loaded decoder_joint — using merged inner-loop path"));
    // SONVALE_DECODER begins both SONVALE_DECODER_CU and SONVALE_DECODERJOINT_CU, so this one
    // search shows that neither variable was reported.
    for (const auto &message : log.messages())
        EXPECT_EQ(message.find("SONVALE_DECODER"), std::string::npos) << message;
}

TEST(StreamingNemotronMultilingualAsrManager, BatchedJointWidthAndTheSmartSpeculativeReport) {
    struct Case {
        std::optional<std::vector<std::int64_t>> batchedShape; // none: no batched joint
        std::optional<std::string> setting;
        std::int64_t frames;
        std::string report;
        AppLogger::Level level = AppLogger::Level::info;
    };
    const std::string missing = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to "
                                "legacy inner loop";
    // The width is the second dimension of encoder_proj, 4 in [1, 4, 640]. A one-dimensional shape
    // has no such place and a zero there is useless, so both give 8. When the asset is missing the
    // report is plain information, but it becomes a warning if the variable asked for the feature.
    const std::vector<Case> cases{
        {std::vector<std::int64_t>{1, 4, 640}, std::nullopt, 4,
         "Smart-spec: enabled (default-on; assets present; K=4)"},
        {std::vector<std::int64_t>{640}, std::nullopt, 8, "Smart-spec: enabled (default-on; assets present; K=8)"},
        {std::vector<std::int64_t>{1, 0, 640}, "1", 8, "Smart-spec: enabled (default-on; assets present; K=8)"},
        {std::vector<std::int64_t>{1, 4, 640}, "No", 4,
         "Smart-spec: explicitly disabled via SONVALE_ENABLE_SMART_SPECULATIVE=No"},
        {std::nullopt, std::nullopt, 8, missing},
        {std::nullopt, "1", 8, missing, AppLogger::Level::warning},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.report);
        Names files{"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"};
        if (item.batchedShape)
            files.push_back("joint_noencproj_batched.mlmodelc");
        Folder folder(files);
        ScopedEnvironment setting("SONVALE_ENABLE_SMART_SPECULATIVE", item.setting);
        if (item.batchedShape)
            folder.models["joint_noencproj_batched"] = Folder::silentDouble(
                ScriptedModel::describe({{"encoder_proj", *item.batchedShape}}, {{"logits", {1, 4, 1025}}}));
        LogCapture log;
        const auto manager = folder.loaded();
        EXPECT_EQ(manager->batchedJointFrames(), item.frames);
        // The message about the shape appears just when the width was read from it, and in this
        // table those are the rows with 4.
        EXPECT_EQ(log.contains("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"),
                  item.frames == 4);
        const auto entries = log.entries();
        // The search is by the exact text, and the level is compared afterwards, as the same text
        // occurs at two levels.
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const LogCapture::Entry &entry) { return entry.message == item.report; });
        ASSERT_NE(found, entries.end());
        EXPECT_EQ(found->level, item.level);
    }
}

TEST(StreamingNemotronMultilingualAsrManager, LoadingRefusesSizesThatWouldOverflowOrNeverEnd) {
    struct Case {
        const char *metadata;
        std::string named;
        std::optional<std::vector<std::int64_t>> batchedShape = std::nullopt;
    };
    // At 160 samples for a 10 ms frame, 57646075230342349 frames make 9223372036854775840 samples,
    // 33 above the signed 64-bit maximum, which wraps negative. 115292150460684698 frames wrap to
    // just 64 samples. The cache shape asks for 24 times 2 to the 42nd power elements. 1 << 40 is
    // the 1099511627776 in the message, and 1025 frames are already too many.
    const std::vector<Case> cases{
        // chunk samples that wrap negative (an endless chunk loop) or to a few samples (garbage words)
        {R"({"chunk_mel_frames": 57646075230342349})", "\"chunk_mel_frames\""},
        {R"({"chunk_mel_frames": 115292150460684698})", "\"chunk_mel_frames\""},
        {R"({"chunk_mel_frames": 0})", "\"chunk_mel_frames\""},
        {R"({"chunk_mel_frames": -56})", "\"chunk_mel_frames\""},
        {R"({"cache_channel_shape": [1, 24, 4294967296, 1024]})", "\"cache_channel_shape\""},
        {"{}", "`encoder_proj` declares 1099511627776 frames", std::vector<std::int64_t>{1, 1LL << 40, 640}},
        {"{}", "`encoder_proj` declares 1025 frames", std::vector<std::int64_t>{1, 1025, 640}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.metadata);
        Names files{"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"};
        if (item.batchedShape)
            files.push_back("joint_noencproj_batched.mlmodelc");
        Folder folder(files, item.metadata);
        if (item.batchedShape)
            folder.models["joint_noencproj_batched"] = Folder::silentDouble(
                ScriptedModel::describe({{"encoder_proj", *item.batchedShape}}, {{"logits", {1, 4, 1025}}}));
        // The error is caught by hand because its kind is checked as well as its text.
        try {
            folder.loaded();
            ADD_FAILURE() << "loaded";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            EXPECT_NE(std::string(error.what()).find(item.named), std::string::npos) << error.what();
        }
        // The sizes are refused before the warm-up, so no model has run on arrays built from them.
        EXPECT_TRUE(folder.models["encoder"]->calls().empty()) << "nothing ran";
    }
}

TEST(StreamingNemotronMultilingualAsrManager, AStatefulEncoderGetsAStateOfItsOwn) {
    Folder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    folder.models["encoder"] = folder.encoderDouble({{"cache_channel", {1, 2, 3, 4}}});
    LogCapture log;
    const auto manager = folder.loaded();
    EXPECT_TRUE(manager->hasEncoderState());
    EXPECT_TRUE(log.contains("Loaded stateful encoder (MLState cache) — using ANE-resident cache path"));
    // It warms up on a throwaway state of its own.
    const auto warmUp = folder.models["encoder"]->calls();
    // The one recorded call is the warm-up, and its state must be present, as a stateful encoder
    // keeps its cache there and not in an input.
    ASSERT_EQ(warmUp.size(), 1u);
    EXPECT_NE(warmUp[0].state, nullptr);
}

// MARK: - Prediction options and warm-up

TEST(StreamingNemotronMultilingualAsrManager, PredictionOptionsBackFixedOutputsThatAreNotFedBack) {
    using F = ScriptedModel::Feature;
    // No options are made when there is nothing to back: no model, or a model without outputs.
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
    EXPECT_FALSE(Manager::makePredictionOptions(Folder::silentDouble({})));
    // These outputs are the next call's inputs. Backed by a fixed array, such an output would be
    // written over the very array the run is reading.
    EXPECT_FALSE(Manager::makePredictionOptions(Folder::silentDouble(ScriptedModel::describe(
        {}, {F{"h_out", {2, 1, 640}}, F{"c_out", {2, 1, 640}}, F{"cache_len_out", {1}}, F{"mel_cache_out", {1, 9}}}))));
    // A dimension of 0 means that the size is not fixed, so no array can be made ahead.
    EXPECT_FALSE(Manager::makePredictionOptions(Folder::silentDouble(ScriptedModel::describe({}, {F{"x", {1, 0}}}))));

    // Mixes the kinds: encoder_proj has an open dimension and h_out is fed back, so both are left
    // out, while a scalar with an empty shape still counts as fixed.
    const auto options = Manager::makePredictionOptions(Folder::silentDouble(ScriptedModel::describe(
        {}, {F{"encoder_proj", {1, 0, 640}}, F{"logits", {1, 1, 1, 1025}},
             F{"token_id", {1}, MLMultiArrayDataType::int32}, F{"scalar", {}}, F{"h_out", {2, 1, 640}}})));
    ASSERT_TRUE(options);
    Names backed;
    for (const auto &[name, array] : options->outputBackings)
        backed.push_back(name);
    // The names are expected in alphabetical order, the order in which the loop above meets them.
    EXPECT_EQ(backed, (Names{"logits", "scalar", "token_id"}));
    EXPECT_EQ(options->outputBackings.at("logits").shape(), (std::vector<std::int64_t>{1, 1, 1, 1025}));
    EXPECT_EQ(options->outputBackings.at("token_id").dataType(), MLMultiArrayDataType::int32);
}

TEST(StreamingNemotronMultilingualAsrManager, WarmUpRunsEachModelOfOneDecodePathOnceAndChangesNothing) {
    struct Case {
        Names files;
        Names ran; // in order, after the encoder
    };
    // One decode path is warmed up, not whatever was loaded. Argmax goes before the bare models,
    // the bare models bring the batched joint along, and the noencproj form is not run at all, so
    // with it alone the encoder is the only model to run.
    const std::vector<Case> cases{
        {{"decoder_joint_argmax.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"}, {"decoder_joint_argmax"}},
        {{"decoder_joint_noencproj.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "joint_noencproj_batched.mlmodelc"},
         {"decoder", "joint", "joint_noencproj_batched"}},
        {{"decoder_joint.mlmodelc"}, {"decoder_joint"}},
        {{"decoder_joint_noencproj.mlmodelc"}, {}},
    };
    for (const auto &item : cases) {
        Names files = item.files;
        files.push_back("encoder.mlmodelc");
        SCOPED_TRACE(::testing::PrintToString(files));
        Folder folder(files);
        // Every model fails: the warm-up goes on.
        for (const auto &[stem, model] : folder.models)
            folder.models[stem] = std::make_shared<ScriptedModel>(
                ScriptedModel::describe({{"encoder_proj", {1, 3, 640}}}, {{"logits", {1, 3, 1025}}}),
                [](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
                    // Loading still has to finish, as a failed warm-up run costs time later but
                    // does not make the model unusable.
                    throw std::runtime_error("prediction failed");
                });
        LogCapture log;
        const auto manager = folder.loaded();
        EXPECT_TRUE(log.contains("Model warm-up complete"));

        // The sequence number runs across all doubles. Sorting by it turns the separate call lists
        // into the one order in which the models ran.
        std::vector<std::pair<std::size_t, std::string>> calls;
        for (const auto &[stem, model] : folder.models)
            for (const auto &call : model->calls())
                calls.emplace_back(call.sequence, stem);
        std::sort(calls.begin(), calls.end());
        Names ran;
        for (const auto &[sequence, stem] : calls)
            ran.push_back(stem);
        Names expected{"encoder"};
        expected.insert(expected.end(), item.ran.begin(), item.ran.end());
        EXPECT_EQ(ran, expected);

        const auto encoderCall = folder.models["encoder"]->calls().at(0);
        EXPECT_EQ(encoderCall.inputs.at("mel").shape(), (std::vector<std::int64_t>{1, 128, 13}));
        EXPECT_EQ(encoderCall.at("mel_length"), std::vector<float>{13});
        EXPECT_EQ(encoderCall.at("prompt_id"), std::vector<float>{2});
        // 1 is the value a stream starts with; the chunk tests count their chunks from it.
        EXPECT_EQ(encoderCall.at("cache_len"), std::vector<float>{1});
        for (const auto &[stem, model] : folder.models) {
            for (const auto &call : model->calls()) {
                if (stem == "joint") {
                    EXPECT_EQ(call.inputs.at("decoder").shape(), (std::vector<std::int64_t>{1, 640, 1}));
                    EXPECT_EQ(call.inputs.at("encoder").shape(), (std::vector<std::int64_t>{1, 5, 1}));
                } else if (stem == "joint_noencproj_batched") {
                    // The width of 3 comes from the input shape the double declares, so the
                    // warm-up runs the size that decoding will use.
                    EXPECT_EQ(call.inputs.at("encoder_proj").shape(), (std::vector<std::int64_t>{1, 3, 640}));
                    EXPECT_EQ(call.backings.count("logits"), 1u); // the only warm-up run with its options
                } else if (stem != "encoder") {
                    EXPECT_EQ(call.at("token"), std::vector<float>{1024});
                    EXPECT_TRUE(call.backings.empty());
                }
            }
        }
        // The warm-up must leave no trace: zero states, the start token and the default prompt, as
        // if no model had run.
        EXPECT_EQ(manager->decoderHiddenState()->toFloats(), std::vector<float>(2 * 640, 0.0F));
        EXPECT_EQ(manager->lastToken(), 1024);
        EXPECT_EQ(manager->promptId(), 2);
    }
}

} // namespace
} // namespace sonvale
