/*
 * Runs the CTC model store against a fake hub and temporary folders: download, completeness check,
 * forced refetch, repair of a damaged model, direct loading and refusal of bad vocabularies. The
 * fixture builds one tiny model and uses it for both model names, either published on the hub or
 * installed on disk. Tests that download create a ScopedHub with the hub's address first, then
 * judge the outcome by the folder, the hub's request counts and the captured log.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "FakeModelHub.hpp"
#include "ParakeetModelFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using testing::LogCapture;
using testing::ScopedHub;
using testing::TemporaryDirectory;
using testing::VirtualSleeper;

// Keys are parsed as whole numbers: "+2" becomes 2, "-1" stays -1 and "x" is dropped, which leaves
// three entries.
const std::string kVocabulary = R"({"0": "▁do", "x": "skip", "+2": "▁re", "-1": "▁mi"})";
const std::string kTokenizer = R"({"model": {"type": "BPE", "vocab": {"▁": 0}, "merges": []}})";

class CtcModelsTest : public ::testing::Test {
protected:
    // Runs after the members are initialised, so the bundle path is already set when the model is
    // written to it.
    void SetUp() override { testing::writeTinyModel(bundle); }

    // Ends in the repository's own folder name. A forced download refuses a path that does not, so
    // tests that force must pass this one and not its parent.
    fs::path folder() const { return root / Repo(Repo::parakeetCtc110m).folderName(); }
    // Puts on the hub the same four items that install puts on disk, so a folder completed from
    // the hub matches an installed one.
    void publish(FakeModelHub &hub) const {
        for (const char *name : {CtcModels::melSpectrogramFile, CtcModels::encoderFile})
            testing::publishModel(hub, name, bundle);
        hub.add("vocab.json", kVocabulary);
        hub.add("tokenizer.json", kTokenizer);
    }
    // Takes the target folder as a parameter because loadDirect is tested on a folder that does
    // not carry the repository's name.
    void install(const fs::path &at) const {
        for (const char *name : {CtcModels::melSpectrogramFile, CtcModels::encoderFile})
            testing::installModel(at, name, bundle);
        testing::writeText(at / "vocab.json", kVocabulary);
        testing::writeText(at / "tokenizer.json", kTokenizer);
    }
    // Counts exact paths, so a file inside a model is named with its folder, as in
    // "<model>/model.mil". A file fetched twice counts twice.
    std::size_t fetches(const FakeModelHub &hub, const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    // Must stay ahead of bundle and root: members are initialised in the order of declaration, and
    // both paths are built from this one.
    TemporaryDirectory temp;
    fs::path bundle = temp / "tiny.mlmodelc";
    fs::path root = temp / "models";
    VirtualSleeper sleeper;
    LogCapture logs;
};

TEST(CtcModelVariantTest, NamesItsRepositoryAndParsesExactRawValuesOnly) {
    ASSERT_EQ(CtcModelVariant::allCases().size(), 2u);
    EXPECT_EQ(CtcModelVariant::allCases()[0].repo(), Repo(Repo::parakeetCtc110m));
    EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc06b).displayName(), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(CtcModelVariant::fromRawValue("ctc06b"), CtcModelVariant(CtcModelVariant::ctc06b));
    // The raw value is matched by case as well, so the capital letters make it unknown.
    EXPECT_FALSE(CtcModelVariant::fromRawValue("CTC110m"));
}

TEST_F(CtcModelsTest, FetchesAnEmptyStoreThenSendsNothingForTheCompleteFolder) {
    FakeModelHub hub(Repo::parakeetCtc110m, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);

    const CtcModels models = CtcModels::downloadAndLoad(folder());

    ASSERT_TRUE(models.melSpectrogram() && models.encoder());
    EXPECT_EQ(models.vocabulary(), (CtcModels::Vocabulary{{0, "▁do"}, {2, "▁re"}, {-1, "▁mi"}}));
    EXPECT_EQ(models.configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(CtcModels::modelsExist(folder()));
    // Taken after the first load has finished, so an equal count later proves that the second call
    // sent no request at all.
    const auto requests = hub.requestCount();
    // Clears the messages of the first download, so that the one checked below can come from the
    // second call alone.
    logs.clear();
    EXPECT_EQ(CtcModels::download(folder()), folder());
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(logs.contains("CTC models already present at: " + folder().string()));
}

TEST_F(CtcModelsTest, AMissingJsonFileMakesTheFolderIncompleteAndIsFetchedAgain) {
    FakeModelHub hub(Repo::parakeetCtc110m, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);
    for (const char *missing : {"vocab.json", "tokenizer.json"}) {
        // Each round starts from a full folder with one file taken away, so the result can be put
        // down to that file.
        fs::remove_all(folder());
        install(folder());
        fs::remove(folder() / missing);
        EXPECT_FALSE(CtcModels::modelsExist(folder())) << missing;
        // Drops the fetches of the previous round, which would otherwise add to the count below.
        hub.resetStatistics();

        CtcModels::download(folder());

        EXPECT_EQ(fetches(hub, missing), 1u) << missing;
        EXPECT_TRUE(CtcModels::modelsExist(folder())) << missing;
    }
}

TEST_F(CtcModelsTest, ForceRemovesAndRefetchesOnlyTheRepositoryFolder) {
    FakeModelHub hub(Repo::parakeetCtc110m, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);
    install(folder());
    // The hub does not offer this file, so it disappears only if the folder is really cleared and
    // not just filled up again.
    testing::writeText(folder() / "stale.txt", "old");
    testing::writeText(root / "other-model" / "keep.txt", "keep");

    EXPECT_EQ(CtcModels::download(folder(), CtcModelVariant::ctc110m, true), folder());

    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder()));
    // The file was already installed, so a single fetch shows that force replaced it rather than
    // keeping it.
    EXPECT_EQ(fetches(hub, "vocab.json"), 1u);
    EXPECT_TRUE(fs::exists(root / "other-model" / "keep.txt"));

    // A path that is not the repository's folder, or a link to it, is never removed.
    const fs::path link = temp / "linked" / Repo(Repo::parakeetCtc110m).folderName();
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(folder(), link);
    // The root has the wrong last name, while the link has the right name but is not a real
    // folder. Both must be refused before anything is removed, or the neighbouring model would be
    // lost.
    for (const fs::path &refused : {root, link}) {
        try {
            CtcModels::download(refused, CtcModelVariant::ctc110m, true);
            ADD_FAILURE() << refused;
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(error.kind(), AsrModelsErrorCode::downloadFailed);
        }
    }
    EXPECT_TRUE(fs::exists(root / "other-model" / "keep.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder()));
}

TEST_F(CtcModelsTest, ADamagedModelIsPurgedAndFetchedOnceMore) {
    FakeModelHub hub(Repo::parakeetCtc110m, "main");
    ScopedHub scopedHub(hub.baseURL());
    publish(hub);
    install(folder());
    // The file still exists, so the damage shows when the model is loaded and not as a missing
    // file.
    testing::writeText(folder() / CtcModels::encoderFile / "model.mil", "damaged");

    const CtcModels models = CtcModels::load(folder());

    EXPECT_TRUE(models.encoder());
    // One fetch means the damaged model was removed and downloaded again, and the second load then
    // succeeded.
    EXPECT_EQ(fetches(hub, std::string(CtcModels::encoderFile) + "/model.mil"), 1u);
    EXPECT_TRUE(logs.containsFragment("First load failed: "));

    // Damaged on the hub as well: the second failure is thrown after the size diagnosis.
    hub.add(std::string(CtcModels::encoderFile) + "/model.mil", "damaged");
    testing::writeText(folder() / CtcModels::encoderFile / "model.mil", "damaged");
    logs.clear();
    // The repair brings back the same damaged file, so the load must give up after its second try
    // instead of fetching without end. The type of the exception is left open here.
    EXPECT_ANY_THROW(CtcModels::load(folder()));
    EXPECT_TRUE(logs.containsFragment("Load still failing"));
}

TEST_F(CtcModelsTest, LoadDirectCompilesAPackageThatDoesNotLoadAsAFolder) {
    const fs::path direct = temp / "direct";
    install(direct);
    // Clears the place of the compiled encoder so that a package can be written under the same
    // name.
    fs::remove_all(direct / CtcModels::encoderFile);
    platform::ml::writer::ModelWriter writer;
    writer.input("x", platform::ml::writer::DType::fp32, {1, 4})
        .op("relu", {{"x", platform::ml::writer::ref("x")}}, {{"y", platform::ml::writer::DType::fp32, {1, 4}}})
        .output("y");
    // The path keeps its compiled name but now holds a package. The direct load therefore fails,
    // and loadDirect has to compile it before loading.
    platform::ml::writer::writePackage(writer, direct / CtcModels::encoderFile);

    const CtcModels models = CtcModels::loadDirect(direct);

    EXPECT_TRUE(models.encoder());
    EXPECT_TRUE(logs.contains("Direct load failed, attempting compilation..."));
    EXPECT_TRUE(logs.contains("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_EQ(models.vocabulary().size(), 3u);

    // A model that is absent is reported as not found and never reaches the compile step, which
    // the missing log message at the end confirms.
    fs::remove_all(direct / CtcModels::melSpectrogramFile);
    logs.clear();
    try {
        CtcModels::loadDirect(direct);
        ADD_FAILURE();
    } catch (const AsrModelsError &error) {
        EXPECT_EQ(error.kind(), AsrModelsErrorCode::modelNotFound);
        EXPECT_EQ(error.fileName(), "MelSpectrogram");
    }
    EXPECT_FALSE(logs.containsFragment("Direct load failed"));
}

// A vocabulary without entries would make the keyword spotter take class 0 for its blank.
TEST_F(CtcModelsTest, AVocabularyWithoutEntriesIsRefusedNamingTheFile) {
    const fs::path direct = temp / "direct";
    install(direct);
    // Ignores the path it is given and loads the whole folder, since the vocabulary is read as
    // part of it. Both exception types are turned into text, because a refusal may come from the
    // vocabulary check or from the file system.
    const auto refusal = [&](const fs::path &) {
        try {
            CtcModels::loadDirect(direct);
        } catch (const AsrModelsError &error) {
            return std::string(error.what());
        } catch (const std::system_error &error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // The four texts are an object without entries, an array, an object with a value that is no
    // string, and one whose single key is no number. The size passed along is one byte above 16
    // MiB.
    for (const char *headerOnly : {"{}", R"(["a", "b"])", R"({"0": "a", "1": 2})", R"({"x": "a"})"})
        testing::expectHostileFilesRefused(direct, "vocab.json", (16ull << 20) + 1, refusal,
                                           testing::allHostileFilesAndHeaderOnly(), "\x01junk", headerOnly);
    // Whitespace alone has bytes but no content, and it must get the message for an empty file.
    testing::writeText(direct / "vocab.json", "\n ");
    EXPECT_NE(refusal(direct).find("CTC vocabulary at " + (direct / "vocab.json").string() + " is empty"),
              std::string::npos);
    fs::remove(direct / "vocab.json");
    EXPECT_THROW(CtcModels::loadDirect(direct), AsrModelsError);
}

} // namespace
} // namespace sonvale
