/*
 * Exercises how a set of speech models is loaded, by the hub-backed `load` and its shortcuts and
 * by the strict `loadLocal`, which reads one folder. The fixture writes one tiny bundle, and tests
 * copy it under whatever file names a version requires, so they check names, folders, compute
 * units, errors and log lines rather than recognition. A RecordingHubLoader notes what `load` asks
 * for and either forwards the request, to be served by a FakeModelHub, or answers it with scripted
 * models. The recorder has to exist before the call under test, since it works by replacing the
 * loader that AsrModels uses.
 */
#include "FakeModelHub.hpp"
#include "ParakeetModelFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModelError.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::anyStartsWith;
using testing::asrModelsMessages;
using testing::FakeModelHub;
using testing::LogCapture;
using testing::RecordingHubLoader;
using testing::ScopedEnvironment;
using testing::ScopedHub;
using testing::TemporaryDirectory;
using testing::VirtualSleeper;
using Call = RecordingHubLoader::Call;
using Units = MLComputeUnits;
using V = AsrModelVersion;
using P = ParakeetEncoderPrecision;

// The low-precision flag is a parameter so that a test can set it to false and look for that value
// on a loaded model.
AsrModels::Configuration configurationWith(Units units, bool fp16 = true) {
    AsrModels::Configuration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = fp16;
    return configuration;
}

// Reads the units from the loaded model itself, not from the request, so a check covers what the
// model was really created with. The pointer must not be null.
Units unitsOf(const AsrModels::ModelPointer &model) {
    return model->configuration().computeUnits;
}

// Answers every hub call with a scripted model, except for the named files.
AsrModels::HubLoader answeringAllBut(std::set<std::string> missing) {
    // The closure owns the set, so the loader stays usable after this function returns. A missing
    // file gives an empty map rather than an exception, which leaves it to `load` to notice the
    // gap and name the model.
    return [missing = std::move(missing)](const AsrModels::HubLoadRequest &request) {
        AsrModels::LoadedModels models;
        if (!missing.count(request.fileName))
            models[request.fileName] = std::make_shared<testing::ScriptedModel>(
                [](const testing::ScriptedModel::Values &, std::size_t) { return testing::ScriptedModel::Features{}; });
        return models;
    };
}

// Each test gets its own temporary directory, with a source bundle in it and a model store at
// `root` that starts out absent. Version folders sit directly under `root`, named after their
// repository, which is why expected hub calls carry `root` as their directory.
class AsrModelsLoadTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeTinyModel(bundle); }

    fs::path folderOf(V version) const { return root / repository(version).folderName(); }

    // Puts a whole set on disk, so that loading it needs no download. Four vocabulary entries are
    // enough for `load`, which accepts gaps; a test that goes on to `loadLocal` has to pass the
    // version's blank ID as the size.
    void installSet(V version, P precision = P::int8, int vocabularySize = 4) {
        for (const auto &name : AsrModels::getRequiredModels(version, precision))
            testing::installModel(folderOf(version), name, bundle);
        testing::writeText(folderOf(version) / AsrModels::getModelFileNames(version, precision).vocabulary,
                           testing::vocabularyArray(vocabularySize));
    }

    // Has to stay ahead of `bundle` and `root`: members are initialised in declaration order, and
    // both paths are built from it.
    TemporaryDirectory temp;
    fs::path bundle = temp / "tiny.mlmodelc";
    fs::path root = temp / "models";
    VirtualSleeper sleeper;
    // Captures across the whole test, so a test that loops over cases and checks messages has to
    // clear it between them.
    LogCapture logs;
};

TEST_F(AsrModelsLoadTest, LoadsAnEmptyStoreFromTheHubAskingOnceForEachFile) {
    FakeModelHub hub(Repo::parakeetV3, "main");
    ScopedHub scopedHub(hub.baseURL());
    for (const auto &name : ModelNames::ASR::requiredModelsV3(P::int4))
        testing::publishModel(hub, name, bundle);
    testing::publishModel(hub, "Encoder.mlmodelc", bundle); // the int8 encoder, not wanted here
    hub.add("parakeet_vocab.json", testing::vocabularyArray(3));
    // Without a script the recorder forwards to the loader that was in place, so these calls
    // really download from the fake hub.
    RecordingHubLoader recorder;

    // A folder of another name reaches the version's folder beside it.
    const fs::path given = root / "somewhere-else";
    testing::ProgressLog progress;
    const auto models =
        AsrModels::load(given, configurationWith(Units::all), V::v3, P::int4, Units::cpuAndGPU, progress.handler());

    // The hub is handed the parent of `given`, not `given` itself, and adds the repository folder
    // on its own.
    const fs::path expectedRoot = root;
    // The configuration, the encoder override and the preprocessor's fixed choice are three
    // different values, so each model shows where its units came from: the preprocessor stays on
    // the CPU although the configuration says `all`, and only the encoder takes the override. The
    // comparison also fixes the order of the calls.
    const std::vector<Call> expected{{Repo::parakeetV3, "Preprocessor.mlmodelc", expectedRoot, Units::cpuOnly, "int4"},
                                     {Repo::parakeetV3, "EncoderInt4.mlmodelc", expectedRoot, Units::cpuAndGPU, "int4"},
                                     {Repo::parakeetV3, "Decoder.mlmodelc", expectedRoot, Units::all, "int4"},
                                     {Repo::parakeetV3, "JointDecisionv3.mlmodelc", expectedRoot, Units::all, "int4"}};
    EXPECT_EQ(recorder.calls(), expected);
    // Every bundle holds one weight file, so counting that file counts downloads of the model.
    // Exactly one means that the separate hub call for each model does not fetch its neighbours
    // again.
    const auto fetched = hub.fetchedFiles();
    for (const auto &name : ModelNames::ASR::requiredModelsV3(P::int4))
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), name + "/weights/weight.bin"), 1) << name;
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "Encoder.mlmodelc/weights/weight.bin"), 0);
    // The folder passed in only serves to find its parent; it is not created.
    EXPECT_FALSE(fs::exists(given));
    // The hub reports through the caller's handler, up to the last model loaded.
    ASSERT_FALSE(progress.reports().empty());
    EXPECT_EQ(progress.reports().back().fractionCompleted, 1.0);

    EXPECT_EQ(unitsOf(models.preprocessor()), Units::cpuOnly);
    EXPECT_EQ(unitsOf(models.encoder()), Units::cpuAndGPU);
    EXPECT_EQ(unitsOf(models.decoder()), Units::all);
    EXPECT_EQ(unitsOf(models.joint()), Units::all);
    EXPECT_FALSE(models.ctcHead());
    EXPECT_EQ(models.configuration().computeUnits, Units::all);
    EXPECT_EQ(models.version(), V::v3);
    EXPECT_TRUE(models.usesSplitFrontend());
    // Loading takes a vocabulary with missing ids; only the strict local loader insists on all of them.
    EXPECT_EQ(models.vocabulary().size(), 3u);

    // The opening message names the folder as the caller gave it, not the version folder that is
    // really used. Lines are compared whole, not by prefix.
    const auto info = asrModelsMessages(logs, AppLogger::Level::info);
    for (const std::string &line : {"Loading ASR models from: " + given.string(),
                                    std::string("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"),
                                    std::string("Loaded EncoderInt4.mlmodelc with compute units: cpuAndGPU"),
                                    std::string("Loaded JointDecisionv3.mlmodelc"),
                                    std::string("Successfully loaded all ASR models with optimized compute units")})
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;

    // Everything is there now: a second load sends nothing.
    const auto requests = hub.requestCount();
    AsrModels::load(folderOf(V::v3), configurationWith(Units::all), V::v3, P::int4);
    EXPECT_EQ(hub.requestCount(), requests);
}

// Runs each version against a scripted hub and compares the full list of calls. v2 and tdtJa are
// asked for int4 on purpose: they still load the plain `Encoder.mlmodelc` and send no variant,
// whereas v3 with int8V2 changes both the file name and the variant.
TEST_F(AsrModelsLoadTest, EachModelGetsItsComputeUnitsAndTheVariantOnlyForV3) {
    struct Case {
        V version;
        P precision;
        // Empty means that the caller passes no configuration and gets the default one.
        std::optional<AsrModels::Configuration> configuration;
        // Empty means that the encoder follows the configuration's units, as in the tdtJa case,
        // where it gets `cpuAndGPU` like the decoder and joint.
        std::optional<Units> encoderUnits;
        std::vector<std::pair<std::string, Units>> calls; // the version's own repository
        std::optional<std::string> variant;
    };
    const std::vector<Case> cases{
        // No configuration: CPU and Neural Engine, whatever the environment says.
        {V::v2,
         P::int4,
         std::nullopt,
         std::nullopt,
         {{"Preprocessor.mlmodelc", Units::cpuOnly},
          {"Encoder.mlmodelc", Units::cpuAndNeuralEngine},
          {"Decoder.mlmodelc", Units::cpuAndNeuralEngine},
          {"JointDecision.mlmodelc", Units::cpuAndNeuralEngine}},
         std::nullopt},
        {V::v3,
         P::int8V2,
         configurationWith(Units::all),
         Units::cpuOnly,
         {{"Preprocessor.mlmodelc", Units::cpuOnly},
          {"Encoder_v2.mlmodelc", Units::cpuOnly},
          {"Decoder.mlmodelc", Units::all},
          {"JointDecisionv3.mlmodelc", Units::all}},
         "int8-v2"},
        {V::tdtJa,
         P::int4,
         configurationWith(Units::cpuAndGPU),
         std::nullopt,
         {{"Preprocessor.mlmodelc", Units::cpuOnly},
          {"Encoder.mlmodelc", Units::cpuAndGPU},
          {"Decoderv2.mlmodelc", Units::cpuAndGPU},
          {"Jointerv2.mlmodelc", Units::cpuAndGPU}},
         std::nullopt},
        // The fused preprocessor takes the configuration's units; the encoder units reach nothing.
        {V::tdtCtc110m,
         P::int8,
         configurationWith(Units::all),
         Units::cpuOnly,
         {{"Preprocessor.mlmodelc", Units::all},
          {"Decoder.mlmodelc", Units::all},
          {"JointDecision.mlmodelc", Units::all}},
         std::nullopt},
    };
    // Held for the whole loop, so the result does not vary with the machine that runs the test.
    ScopedEnvironment ci("CI", "");
    for (const auto &c : cases) {
        SCOPED_TRACE(caseName(c.version));
        // The scripted hub puts nothing on disk, yet `load` still reads a vocabulary from the
        // version's folder. An empty array is enough for it.
        testing::writeText(folderOf(c.version) / AsrModels::getModelFileNames(c.version, c.precision).vocabulary, "[]");
        // Created inside the loop so that each case starts with an empty call list and the
        // previous loader is back before the next one.
        RecordingHubLoader recorder(answeringAllBut({}));
        const auto models =
            AsrModels::load(folderOf(c.version), c.configuration, c.version, c.precision, c.encoderUnits);

        std::vector<Call> expected;
        for (const auto &[name, units] : c.calls)
            expected.push_back({repository(c.version), name, root, units, c.variant});
        // The head is asked for last and from a different repository, with the configuration's
        // units and no variant. The `cpuOnly` given for the encoder must not reach it.
        if (c.version == V::tdtCtc110m)
            expected.push_back({Repo::parakeetCtc110m, "CtcHead.mlmodelc", root, Units::all, std::nullopt});
        EXPECT_EQ(recorder.calls(), expected);
        EXPECT_EQ(models.configuration().computeUnits,
                  c.configuration ? c.configuration->computeUnits : Units::cpuAndNeuralEngine);
        // The fused version is the one case with no encoder and with a CTC head; both checks are
        // written as equalities so that they also hold the other versions to the opposite.
        EXPECT_EQ(models.encoder() == nullptr, c.version == V::tdtCtc110m);
        EXPECT_EQ(models.ctcHead() != nullptr, c.version == V::tdtCtc110m);
    }
}

// No vocabulary is written here, so the cases also show that a missing model is reported before
// the vocabulary is looked at, even when the joint model, the last one, is the one that is absent.
TEST_F(AsrModelsLoadTest, AnAnswerWithoutTheFileAskedForFailsWithItsMessage) {
    // Goes with the joint file name rather than the version: ultra uses the same
    // `JointDecisionv3.mlmodelc` and gets the same text, while v2 and tdtJa get the bare message.
    const std::string v3Hint = " (required for v3; delete the models directory to force a fresh download)";
    struct Case {
        V version;
        std::string missing;
        std::string message;
        std::size_t calls; // the hub is asked for both front-end models before either is checked
    };
    // The counts follow the load order of preprocessor, encoder, decoder, joint. A missing v3
    // preprocessor still costs 2 calls, because the encoder is requested before the check; the
    // fused version has no encoder and stops after 1. A missing decoder is noticed after 3 calls
    // and a missing joint after 4.
    const std::vector<Case> cases{
        {V::v3, "Preprocessor.mlmodelc", "Failed to load preprocessor model", 2},
        {V::tdtCtc110m, "Preprocessor.mlmodelc", "Failed to load preprocessor model", 1},
        {V::v3, "Encoder.mlmodelc", "Failed to load encoder model (required for split frontend)", 2},
        {V::v2, "Decoder.mlmodelc", "Failed to load decoder model", 3},
        {V::tdtJa, "Decoderv2.mlmodelc", "Failed to load decoder model", 3},
        {V::v3, "JointDecisionv3.mlmodelc", "Failed to load joint model JointDecisionv3.mlmodelc" + v3Hint, 4},
        {V::ultra, "JointDecisionv3.mlmodelc", "Failed to load joint model JointDecisionv3.mlmodelc" + v3Hint, 4},
        {V::v2, "JointDecision.mlmodelc", "Failed to load joint model JointDecision.mlmodelc", 4},
        {V::tdtJa, "Jointerv2.mlmodelc", "Failed to load joint model Jointerv2.mlmodelc", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)) + " without " + c.missing);
        RecordingHubLoader recorder(answeringAllBut({c.missing}));
        try {
            AsrModels::load(folderOf(c.version), std::nullopt, c.version);
            // Records the failure without leaving the test, so the call count below and the
            // remaining cases are still checked.
            ADD_FAILURE() << "loaded";
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(error.kind(), AsrModelsErrorCode::loadingFailed);
            EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: " + c.message);
        }
        EXPECT_EQ(recorder.calls().size(), c.calls);
    }
}

TEST_F(AsrModelsLoadTest, FusedVersionLoadsWithoutEncoderAndWithTheCtcHeadWhereverItIsFound) {
    // One loopback repository serves the fused set and, through a repository override, the CTC
    // repository with its head.
    FakeModelHub hub(Repo::parakeetTdtCtc110m, "main");
    ScopedHub scopedHub(hub.baseURL());
    const Repo ctcRepo = Repo::parakeetCtc110m;
    // Maps the CTC repository's remote path to the fused one, so a request for the head reaches
    // the only repository the fake hub serves. The local folder is still named after the CTC
    // repository, as the check on `ctcFolder` shows.
    testing::ScopedRegistryOverrides overrides({{ctcRepo.remotePath(), Repo(Repo::parakeetTdtCtc110m).remotePath()}},
                                               {});
    for (const auto &name : ModelNames::getRequiredModelNames(ctcRepo))
        testing::publishModel(hub, name, bundle);
    testing::publishModel(hub, "CtcHead.mlmodelc", bundle);
    const fs::path ctcFolder = root / ctcRepo.folderName();

    // State of the head inside the fused version's own folder, which is looked at before the hub:
    // absent, loadable, or present with a program that cannot be parsed.
    enum class LocalHead { none, valid, broken };
    struct Case {
        const char *name;
        LocalHead local;
        bool offline;
        bool loadsHead;
        // A prefix of the expected message. It is looked for among the info lines when the head
        // loads and among the warnings when it does not.
        std::string headLog;
    };
    const std::vector<Case> cases{
        {"local head, offline", LocalHead::valid, true, true, "[Beta] Loaded CTC head model from local directory"},
        {"hub head", LocalHead::none, false, true, "[Beta] Loaded CTC head model from HF repo"},
        {"broken local head, hub head", LocalHead::broken, false, true, "[Beta] Loaded CTC head model from HF repo"},
        {"no head reachable", LocalHead::none, true, false, "CTC head model not available: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the CTC folder too. Otherwise the head downloaded by an earlier case would still
        // be on disk for "no head reachable", which expects none.
        fs::remove_all(root);
        // Puts the fused models on disk, so that the offline cases can succeed and only the head
        // is in question.
        installSet(V::tdtCtc110m);
        const fs::path localHead = folderOf(V::tdtCtc110m) / "CtcHead.mlmodelc";
        if (c.local == LocalHead::valid)
            testing::installModel(folderOf(V::tdtCtc110m), "CtcHead.mlmodelc", bundle);
        if (c.local == LocalHead::broken)
            testing::writeText(localHead / "model.mil", "not a program");
        ModelHub::setOfflineMode(c.offline);
        // Drops the messages of the previous case, which could otherwise satisfy this one's
        // checks.
        logs.clear();

        // The `cpuOnly` for the encoder differs from the configuration's `cpuAndGPU`, so it would
        // show up if it leaked into the preprocessor or the head.
        const auto models = AsrModels::load(folderOf(V::tdtCtc110m), configurationWith(Units::cpuAndGPU), V::tdtCtc110m,
                                            P::int8, Units::cpuOnly);

        // The mode is static and outlives the test, so it is reset before the first ASSERT, which
        // leaves the test when it fails.
        ModelHub::setOfflineMode(false);
        EXPECT_FALSE(models.encoder());
        EXPECT_FALSE(models.usesSplitFrontend());
        EXPECT_EQ(unitsOf(models.preprocessor()), Units::cpuAndGPU);
        // Has to be an ASSERT, because `unitsOf` below dereferences the head.
        ASSERT_EQ(models.ctcHead() != nullptr, c.loadsHead);
        if (c.loadsHead) {
            EXPECT_EQ(unitsOf(models.ctcHead()), Units::cpuAndGPU);
        }
        const auto info = asrModelsMessages(logs, AppLogger::Level::info);
        const auto warnings = asrModelsMessages(logs, AppLogger::Level::warning);
        EXPECT_TRUE(anyStartsWith(c.loadsHead ? info : warnings, c.headLog));
        // A broken local head leaves two traces: this warning, and then the info line of the copy
        // from the hub that replaces it.
        EXPECT_EQ(anyStartsWith(warnings, "CTC head model found but failed to load: " + localHead.string()),
                  c.local == LocalHead::broken);
        // True for the two middle cases only: the head is downloaded when the hub can be reached
        // and no local one loads. With a valid local head nothing is fetched.
        EXPECT_EQ(fs::exists(ctcFolder / "CtcHead.mlmodelc"), c.local != LocalHead::valid && !c.offline);
    }
}

TEST_F(AsrModelsLoadTest, OnlyTheStrictLocalLoaderTakesAHeadBesideAnotherVersion) {
    // Sized to the blank ID because the same folder is read by `loadLocal` further down, which
    // refuses a shorter vocabulary.
    installSet(V::v2, P::int8, blankId(V::v2));
    testing::installModel(folderOf(V::v2), "CtcHead.mlmodelc", bundle);
    RecordingHubLoader recorder(answeringAllBut({}));

    const auto loaded = AsrModels::load(folderOf(V::v2), std::nullopt, V::v2);
    EXPECT_FALSE(loaded.ctcHead());
    for (const auto &call : recorder.calls())
        EXPECT_NE(call.fileName, "CtcHead.mlmodelc");

    // Takes the head because the file is there, whatever the version, and gives it the
    // configuration's units.
    const auto local = AsrModels::loadLocal(folderOf(V::v2), V::v2, configurationWith(Units::all));
    ASSERT_TRUE(local.ctcHead());
    EXPECT_EQ(unitsOf(local.ctcHead()), Units::all);
    // The 4 calls are those of the earlier `load`: preprocessor, encoder, decoder and joint.
    EXPECT_EQ(recorder.calls().size(), 4u) << "the local loader never asks the hub";
}

TEST_F(AsrModelsLoadTest, LocalLoaderReadsTheGivenFolderItself) {
    struct Case {
        const char *name;
        V version;
        P precision;
        std::optional<Units> encoderUnits;
    };
    for (const auto &c : {Case{"v3 with the v2 encoder", V::v3, P::int8V2, Units::cpuAndGPU},
                          Case{"fused", V::tdtCtc110m, P::int8, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Lies outside `root` and is not named after the repository, so a loader that turned to
        // the repository's folder beside it would find nothing.
        const fs::path folder = temp / "own-folder" / caseName(c.version);
        const auto names = AsrModels::getModelFileNames(c.version, c.precision);
        for (const auto &name : AsrModels::getRequiredModels(c.version, c.precision))
            testing::installModel(folder, name, bundle);
        // The smallest vocabulary that is accepted: ids 0 up to the one just before the blank ID.
        testing::writeText(folder / names.vocabulary, testing::vocabularyArray(blankId(c.version)));

        // Passes false for low-precision accumulation, the opposite of the helper's default; the
        // joint model is then checked for it, which shows that the configuration reaches the model
        // as a whole and not just its units.
        const auto models =
            AsrModels::loadLocal(folder, c.version, configurationWith(Units::all, false), c.precision, c.encoderUnits);

        const bool fused = c.version == V::tdtCtc110m;
        EXPECT_EQ(unitsOf(models.preprocessor()), fused ? Units::all : Units::cpuOnly);
        EXPECT_EQ(models.encoder() == nullptr, fused);
        if (!fused) {
            EXPECT_EQ(unitsOf(models.encoder()), *c.encoderUnits);
        }
        EXPECT_EQ(unitsOf(models.decoder()), Units::all);
        EXPECT_FALSE(models.joint()->configuration().allowLowPrecisionAccumulationOnGPU);
        EXPECT_FALSE(models.ctcHead());
        EXPECT_EQ(models.vocabulary().size(), static_cast<std::size_t>(blankId(c.version)));
    }
}

// Each case takes away one thing from a v3 folder and expects the exact message. An absent file is
// named with its path, whereas a vocabulary that exists but has gaps gets the blank ID message.
TEST_F(AsrModelsLoadTest, LocalLoaderRefusesAnIncompleteFolder) {
    const std::string shortVocabulary = "Failed to load ASR models: Local vocabulary must contain every token before "
                                        "the blank ID";
    struct Case {
        const char *name;
        std::set<std::string> models;
        std::optional<std::string> vocabulary;
        std::string description;
    };
    const std::set<std::string> withoutEncoder{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    const std::set<std::string> complete = ModelNames::ASR::requiredModelsV3(P::int8);
    const fs::path folder = temp / "local";
    // Every id but 8191, as an object.
    std::string withoutLast = "{";
    // Gives {"0":"p","1":"p", and so on up to "8190":"p"}, with a comma before every entry but the
    // first. That is 8191 entries, one short of the 8192 needed.
    for (int id = 0; id < 8191; ++id)
        withoutLast += (id ? ",\"" : "\"") + std::to_string(id) + "\":\"p\"";
    withoutLast += "}";
    const std::vector<Case> cases{
        {"encoder missing", withoutEncoder, testing::vocabularyArray(8192),
         "ASR model 'Encoder.mlmodelc' not found at: " + (folder / "Encoder.mlmodelc").string()},
        {"last id missing", complete, withoutLast, shortVocabulary},
        {"empty vocabulary", complete, "[]", shortVocabulary},
        {"vocabulary missing", complete, std::nullopt,
         "ASR model 'parakeet_vocab.json' not found at: " + (folder / "parakeet_vocab.json").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts over for each case: a model left from the previous one would hide a missing file,
        // and copying a bundle onto existing files fails.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto &name : c.models)
            testing::installModel(folder, name, bundle);
        if (c.vocabulary)
            testing::writeText(folder / "parakeet_vocab.json", *c.vocabulary);
        try {
            AsrModels::loadLocal(folder, V::v3);
            ADD_FAILURE() << "loaded";
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }

    // A broken bundle is the runtime's failure, passed on as it is.
    testing::writeText(folder / "parakeet_vocab.json", testing::vocabularyArray(8192));
    testing::writeText(folder / "Decoder.mlmodelc" / "model.mil", "not a program");
    EXPECT_THROW(AsrModels::loadLocal(folder, V::v3), platform::ml::MLModelError);
}

// Three loads through the shortcuts: v2 from the default store, then auto recovery without
// arguments, then auto recovery with a folder.
TEST_F(AsrModelsLoadTest, ShortcutsLoadFromTheDefaultStore) {
    // Has to come before the first use of `defaultCacheDirectory`, so that the default store falls
    // inside the temporary directory and not in the user's data.
    ScopedEnvironment dataHome("XDG_DATA_HOME", (temp / "data").string());
    const fs::path store = temp / "data" / "Sonvale" / "Models";
    for (const V version : {V::v2, V::v3})
        testing::writeText(AsrModels::defaultCacheDirectory(version) / "parakeet_vocab.json", "[]");
    // The third load is given `elsewhere/v3`, but its vocabulary is read from the version's folder
    // beside that, so the file goes there.
    testing::writeText(temp / "elsewhere" / "parakeet-v3-models" / "parakeet_vocab.json", "[]");
    RecordingHubLoader recorder(answeringAllBut({}));

    AsrModels::loadFromCache(std::nullopt, V::v2);
    AsrModels::loadWithAutoRecovery();
    AsrModels::loadWithAutoRecovery(temp / "elsewhere" / "v3");

    const auto calls = recorder.calls();
    // Three loads of four models each: calls 0 to 3 are v2, 4 to 7 the default auto recovery, 8 to
    // 11 the one with a folder. It is an ASSERT because the checks below index into the list.
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(calls[0].repo, Repo::parakeetV2);
    EXPECT_EQ(calls[0].directory, store);
    EXPECT_EQ(calls[0].variant, std::nullopt);
    EXPECT_EQ(calls[4].repo, Repo::parakeetV3);
    EXPECT_EQ(calls[4].directory, store);
    // Auto recovery was given no version or precision, so calls 4 and 5 show its defaults: v3 with
    // the int8 encoder.
    EXPECT_EQ(calls[5].fileName, "Encoder.mlmodelc");
    EXPECT_EQ(calls[5].variant, "int8");
    EXPECT_EQ(calls[8].directory, temp / "elsewhere");
}

TEST_F(AsrModelsLoadTest, OlderHostsAreRefusedBeforeAnythingElseHappens) {
    // Reports 14.5.0 for the whole test, whatever the real host is.
    testing::ScopedOperatingSystemVersion host(AsrModels::OperatingSystemVersion{14, 5, 0});
    // A complete set with a full vocabulary leaves the host version as the only reason to refuse,
    // and gives the forced download something it could delete.
    installSet(V::redux, P::int8, blankId(V::redux));
    RecordingHubLoader recorder(answeringAllBut({}));
    const fs::path folder = folderOf(V::redux);
    // Every entry point has to make the check itself. `download` is called with force on, the one
    // call here that could remove the installed files.
    const std::vector<std::pair<const char *, std::function<void()>>> entryPoints{
        {"load", [&] { AsrModels::load(folder, std::nullopt, V::redux); }},
        {"loadLocal", [&] { AsrModels::loadLocal(folder, V::redux); }},
        {"download", [&] { AsrModels::download(folder, true, V::redux); }},
        {"downloadAndLoad", [&] { AsrModels::downloadAndLoad(folder, std::nullopt, V::redux); }},
    };
    for (const auto &[name, call] : entryPoints) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const AsrModelsError &error) {
            // `rfind` with position 0 tests for a prefix, so the rest of the message is left open.
            EXPECT_EQ(std::string(error.what()).rfind("Failed to load ASR models: Parakeet Redux requires iOS 18", 0),
                      0u);
        }
    }
    // Checked once after all four calls. The absence of info lines means that not even the opening
    // "Loading ASR models from" message was logged.
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(asrModelsMessages(logs, AppLogger::Level::info).empty());
    EXPECT_TRUE(AsrModels::modelsExist(folder, V::redux, P::int8)) << "force removed nothing";
}

} // namespace
} // namespace sonvale
