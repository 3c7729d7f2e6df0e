/*
 * Exercises downloading, completeness checks and validation of the ASR model sets against a fake
 * hub and real folders in a temporary directory. The fixture writes one tiny model bundle and
 * copies it under each required name, either into a local folder or onto the hub. A test then
 * calls AsrModels and inspects three records: the files the hub served, the calls the recording
 * loader saw, and the captured log. Hub and recorder have to be set up before the call, because
 * they only see what happens while they exist.
 */
#include "FakeModelHub.hpp"
#include "ParakeetModelFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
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
using testing::readFile;
using testing::RecordingHubLoader;
using testing::ScopedEnvironment;
using testing::ScopedHub;
using testing::TemporaryDirectory;
using testing::VirtualSleeper;
using Call = RecordingHubLoader::Call;
using Units = MLComputeUnits;
using V = AsrModelVersion;
using P = ParakeetEncoderPrecision;

class AsrModelsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeTinyModel(bundle); }

    // Gives the folder where AsrModels expects a version: the repository's folder name under a
    // parent, by default the models root.
    fs::path folderOf(V version, const fs::path &under) const { return under / repository(version).folderName(); }
    fs::path folderOf(V version) const { return folderOf(version, root); }

    // Leaves the vocabulary out on purpose. Tests use this to build a folder with every model in
    // place that is still incomplete; installSet adds the vocabulary on top.
    void installModels(V version, P precision, const fs::path &folder) const {
        for (const auto &name : AsrModels::getRequiredModels(version, precision))
            testing::installModel(folder, name, bundle);
    }
    void installSet(V version, P precision, const fs::path &folder) const {
        installModels(version, precision, folder);
        testing::writeText(folder / AsrModels::getModelFileNames(version, precision).vocabulary,
                           testing::vocabularyArray(blankId(version)));
    }
    // The caller supplies the vocabulary text, so a test can compare it byte for byte after the
    // download or use a very short one.
    void publishSet(FakeModelHub &hub, V version, P precision, const std::string &vocabulary) const {
        for (const auto &name : AsrModels::getRequiredModels(version, precision))
            testing::publishModel(hub, name, bundle);
        hub.add(AsrModels::getModelFileNames(version, precision).vocabulary, vocabulary);
    }
    // Counts repeated fetches of one path, so a result of 1 proves that it was downloaded and also
    // that it was not downloaded twice.
    std::size_t fetchCount(const FakeModelHub &hub, const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    // Has to stay the first member: members are initialised in order of declaration, and bundle
    // and root are built from it.
    TemporaryDirectory temp;
    fs::path bundle = temp / "tiny.mlmodelc";
    fs::path root = temp / "models";
    VirtualSleeper sleeper;
    LogCapture logs;
};

TEST_F(AsrModelsDownloadTest, DownloadsAndLoadsAnEmptyStoreThenSendsNothingForTheCompleteFolder) {
    FakeModelHub hub(Repo::parakeetJa, "main");
    ScopedHub scopedHub(hub.baseURL());
    publishSet(hub, V::tdtJa, P::int8, testing::vocabularyArray(5));
    RecordingHubLoader recorder;
    const fs::path folder = folderOf(V::tdtJa);

    const auto models = AsrModels::downloadAndLoad(folder, std::nullopt, V::tdtJa);

    const auto units = Units::cpuAndNeuralEngine;
    // The loader receives the parent directory, not the version folder. The preprocessor is pinned
    // to the CPU while the other models may use the neural engine, and no variant is passed for
    // this version.
    const std::vector<Call> downloads{{Repo::parakeetJa, "Preprocessor.mlmodelc", root, Units::cpuOnly, std::nullopt},
                                      {Repo::parakeetJa, "Encoder.mlmodelc", root, units, std::nullopt},
                                      {Repo::parakeetJa, "Decoderv2.mlmodelc", root, units, std::nullopt},
                                      {Repo::parakeetJa, "Jointerv2.mlmodelc", root, units, std::nullopt}};
    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 8u) << "four to download, four to load";
    EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + 4), downloads);
    // Five is the size of the published file, not the 3072 of this version's blank id, so the
    // vocabulary really comes from the download.
    EXPECT_EQ(models.vocabulary().size(), 5u);
    // Each model went through the loader twice, yet its weights were fetched once: the second pass
    // found them on disk.
    for (const auto &name : ModelNames::TDTJa::requiredModels())
        EXPECT_EQ(fetchCount(hub, name + "/weights/weight.bin"), 1u) << name;
    const auto info = asrModelsMessages(logs, AppLogger::Level::info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Downloading ASR models to: " + folder.string()), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Successfully downloaded ASR models"), info.end());

    // The request count is kept and the log cleared, so the second call can be shown to send
    // nothing, load nothing and write exactly two info lines.
    const auto requests = hub.requestCount();
    logs.clear();
    EXPECT_EQ(AsrModels::download(folder, false, V::tdtJa), folder);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_EQ(recorder.calls().size(), 8u);
    EXPECT_EQ(asrModelsMessages(logs, AppLogger::Level::info),
              (std::vector<std::string>{"Downloading ASR models to: " + folder.string(),
                                        "ASR models already present at: " + folder.string()}));
}

TEST_F(AsrModelsDownloadTest, AMissingVocabularyIsFetchedOnceFromTheRevisionTheModelsCameFrom) {
    const Repo repo = Repo::parakeetV3;
    testing::ScopedRegistryOverrides overrides({}, {{repo.remotePath(), "pinned"}});
    FakeModelHub hub(repo, "pinned");
    ScopedHub scopedHub(hub.baseURL());
    const std::string vocabulary = testing::vocabularyArray(8192);
    publishSet(hub, V::v3, P::int8V2, vocabulary);
    // Every model of the pinned revision is here already; only the vocabulary is not.
    const fs::path folder = folderOf(V::v3);
    installModels(V::v3, P::int8V2, folder);
    // The marker names the same revision as the registry override, so the installed models count
    // as current and are not fetched again.
    testing::writeText(folder / ModelCache::kRevisionMarker, "pinned");
    RecordingHubLoader recorder;

    EXPECT_EQ(AsrModels::download(folder, false, V::v3, P::int8V2), folder);

    EXPECT_EQ(hub.fetchedFiles(), std::vector<std::string>{"parakeet_vocab.json"});
    EXPECT_EQ(readFile(folder / "parakeet_vocab.json"), vocabulary);
    const auto calls = recorder.calls();
    // The four models still pass through the loader although none is downloaded. The second call
    // is the encoder, and it carries the variant that belongs to the chosen precision.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], (Call{repo, "Encoder_v2.mlmodelc", root, Units::cpuAndNeuralEngine, "int8-v2"}));
    const auto info = asrModelsMessages(logs, AppLogger::Level::info);
    for (const std::string &line :
         {std::string("Vocabulary parakeet_vocab.json missing after model download; fetching directly"),
          "Downloaded vocabulary parakeet_vocab.json (" + std::to_string(vocabulary.size() / 1024) + " KB)"})
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
}

TEST_F(AsrModelsDownloadTest, ForceRemovesOnlyTheVersionFolderAndFillsItAgain) {
    FakeModelHub hub(Repo::parakeetV2, "main");
    ScopedHub scopedHub(hub.baseURL());
    publishSet(hub, V::v2, P::int8, testing::vocabularyArray(blankId(V::v2)));
    struct Case {
        const char *name;
        fs::path given;
        fs::path versionFolder;
    };
    // A caller may hand over the models root itself: its other contents must survive.
    for (const auto &c : {Case{"version folder", folderOf(V::v2), folderOf(V::v2)},
                          Case{"models root", root, folderOf(V::v2, temp.path())}}) {
        SCOPED_TRACE(c.name);
        installSet(V::v2, P::int8, c.versionFolder);
        testing::writeText(c.versionFolder / "stale.txt", "from an older download");
        testing::writeText(root / "other-models" / "keep.txt", "another model set");
        // Clears the fetches of the previous round, so the count of 1 below belongs to this case
        // alone.
        hub.resetStatistics();

        // The path comes back exactly as it was given, even when the files went into the folder
        // beside it.
        EXPECT_EQ(AsrModels::download(c.given, true, V::v2), c.given);

        EXPECT_FALSE(fs::exists(c.versionFolder / "stale.txt"));
        EXPECT_TRUE(AsrModels::modelsExist(c.versionFolder, V::v2, P::int8));
        EXPECT_EQ(fetchCount(hub, "Decoder.mlmodelc/weights/weight.bin"), 1u);
        EXPECT_TRUE(fs::exists(root / "other-models" / "keep.txt"));
    }
}

TEST_F(AsrModelsDownloadTest, CompletenessChecksPresenceOfTheGuessedOrGivenVersion) {
    installSet(V::tdtCtc110m, P::int8, folderOf(V::tdtCtc110m));
    installSet(V::v3, P::int4, folderOf(V::v3));
    installModels(V::v2, P::int8, folderOf(V::v2)); // no vocabulary
    struct Case {
        fs::path path;
        std::optional<std::pair<V, P>> given; // none: guessed from the path
        bool exists;
    };
    // The path's own name is used only for guessing, without regard to case; the files are looked
    // up in the version's folder beside it. That is why "custom", which does not exist, is
    // complete as v3 with int4, and why the v2 folder is too when v3 is given. The filesystem root
    // must simply give false.
    const std::vector<Case> cases{
        {folderOf(V::tdtCtc110m), std::nullopt, true}, // the fused set has no encoder
        {root / "Parakeet-TDT-CTC110M-Models", std::nullopt, true},
        {root / "custom", std::nullopt, false}, // v3 with the int8 encoder
        {root / "custom", std::pair{V::v3, P::int4}, true},
        {folderOf(V::v2), std::nullopt, false},
        {folderOf(V::v2), std::pair{V::v3, P::int4}, true},
        {root / "parakeet-ja", std::nullopt, false},
        {"/", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string() + (c.given ? " as " + std::string(caseName(c.given->first)) : ""));
        const bool exists =
            c.given ? AsrModels::modelsExist(c.path, c.given->first, c.given->second) : AsrModels::modelsExist(c.path);
        EXPECT_EQ(exists, c.exists);
    }
}

TEST_F(AsrModelsDownloadTest, ValidationOpensEveryModelOfTheDefaultStoreAndNamesTheFirstFailure) {
    // Validation takes no folder argument, so the default store is moved into the temporary
    // directory through the environment.
    ScopedEnvironment dataHome("XDG_DATA_HOME", (temp / "data").string());
    struct Case {
        const char *name;
        V version;
        bool installed;
        std::vector<std::string> broken;
        std::optional<std::string> failure; // the start of the log line
    };
    // Broken files are listed in a different order from the one they are opened in: the encoder is
    // reported although the decoder comes first in the list, and the preprocessor comes before the
    // joint model.
    const std::vector<Case> cases{
        {"nothing installed", V::v2, false, {}, std::nullopt},
        {"complete", V::v2, true, {}, std::nullopt},
        {"fused, three models", V::tdtCtc110m, true, {}, std::nullopt},
        {"encoder and decoder broken",
         V::v2,
         true,
         {"Decoder.mlmodelc", "Encoder.mlmodelc"},
         "Model validation failed: Encoder - "},
        {"preprocessor broken",
         V::tdtJa,
         true,
         {"Preprocessor.mlmodelc", "Jointerv2.mlmodelc"},
         "Model validation failed: Preprocessor - "},
        {"joint broken", V::tdtCtc110m, true, {"JointDecision.mlmodelc"}, "Model validation failed: Joint - "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = AsrModels::defaultCacheDirectory(c.version);
        // Several cases share a version and so a folder; removing it keeps a broken model from
        // leaking into the next case.
        fs::remove_all(folder);
        if (c.installed)
            installSet(c.version, P::int8, folder);
        // Runs after the install, which would otherwise overwrite the damage. The files stay
        // present, so only opening the model can reveal the problem.
        for (const auto &name : c.broken)
            testing::writeText(folder / name / "model.mil", "not a program");
        logs.clear();

        const bool valid = AsrModels::isModelValid(c.version);

        EXPECT_EQ(valid, c.installed && !c.failure);
        const auto errors = asrModelsMessages(logs, AppLogger::Level::error);
        if (c.failure) {
            // Exactly one error even with two broken models: validation stops at the first
            // failure.
            ASSERT_EQ(errors.size(), 1u);
            // A result of 0 from rfind with start position 0 means the line begins with the
            // expected text; what follows is the loader's own message and is left open.
            EXPECT_EQ(errors[0].rfind(*c.failure, 0), 0u) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // Missing files are reported at info level and not as an error, which keeps an empty store
        // distinct from a damaged one.
        EXPECT_EQ(anyStartsWith(asrModelsMessages(logs, AppLogger::Level::info),
                                "Model validation failed: model files not found"),
                  !c.installed);
    }
}

} // namespace
} // namespace sonvale
