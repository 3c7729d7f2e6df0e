/*
 * Checks how the NeuTTS model set is found on disk, completed from a model hub and loaded. A
 * complete repository is built once and its files are offered by a fake hub; each test installs
 * all or some of them in a temporary cache folder, calls `NeuTtsModels::load` and inspects the
 * result and the requests the hub saw. The base URL, repository overrides and offline switch are
 * static settings shared by the tests, so the fixture sets them up and resets them around each
 * one.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"

#include "FakeModelHub.hpp"
#include "NeuTtsRig.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {
namespace neutts_models_test {

namespace fs = std::filesystem;
namespace Names = ModelNames::NeuTts;
using platform::ml::MLComputeUnits;

const std::string kPaul = "samples/paul.json";

// The published repository: three loadable bundles, the tokenizer and the four speaker references.
class PublishedNeuTtsRepository {
public:
    PublishedNeuTtsRepository() {
        for (const auto &name : Names::requiredModels())
            testing::writeDoublingBundle(folder / name);
        testing::writeFile(folder / Names::tokenizerFile, testing::neuTtsTokenizerJson().dump());
        // Each speaker file carries its own path as its text, which lets a test tell from the
        // parsed reference which file it got.
        for (const auto file : NeuTtsModels::speakerFiles)
            testing::writeFile(folder / file, NeuTtsPrompt::SpeakerReference{{1, 2}, std::string(file)}.toJson());
        files = testing::filesBelow(folder.path());
    }
    testing::TemporaryDirectory folder;
    std::map<std::string, std::string> files;
};

// Built on first use and kept for the whole run, so the bundles are written once and the tests
// share the same read-only contents.
const PublishedNeuTtsRepository &publishedNeuTts() {
    static const PublishedNeuTtsRepository repository;
    return repository;
}

class NeuTtsModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any load, because it points downloads at this test's own hub.
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
        for (const auto &[path, content] : publishedNeuTts().files)
            hub.add(path, content);
    }
    // Without these resets a later test would inherit the base URL of a hub that is gone, an
    // override or the offline mode.
    void TearDown() override {
        ModelRegistry::clearBaseURL();
        ModelRegistry::setRepoOverrides({});
        HFClient::setOfflineMode(false);
    }

    // Writes the published files straight into the cache folder, leaving out the paths in
    // `missing`; the hub sees no request for this.
    void install(const std::set<std::string> &missing = {}) {
        for (const auto &[path, content] : publishedNeuTts().files)
            if (!missing.contains(path))
                testing::writeFile(repoDir / path, content);
    }
    std::size_t fetchCount(const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    testing::FakeModelHub hub{Repo::neuTts, "main"};
    testing::TemporaryDirectory root;
    // Built from `root`, so it has to stay declared after it.
    fs::path repoDir = root / Repo(Repo::neuTts).folderName();
    testing::LogCapture logs;
};

// Each model has its own compute units, so a swapped or defaulted configuration shows up here.
// ASSERT_TRUE leaves just this function, which protects the dereferences below but lets the
// calling test go on.
void expectNeuTtsLoaded(const NeuTtsModels &models, const fs::path &repoDir) {
    ASSERT_TRUE(models.prefill && models.decode && models.codec && models.tokenizer);
    EXPECT_EQ(models.repoDir, repoDir);
    EXPECT_EQ(models.prefill->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->tokenId("<|speech_0|>"), testing::neutts_ids::speechZero);
}

TEST_F(NeuTtsModelsTest, CompleteFolderMakesNoRequestEvenOffline) {
    install();
    HFClient::setOfflineMode(true);
    expectNeuTtsLoaded(NeuTtsModels::load(root.path()), repoDir);
    // Offline mode alone could hide an attempted download, so the hub's own count is checked too.
    EXPECT_EQ(hub.requestCount(), 0U);
    EXPECT_TRUE(logs.contains("NeuTTS-2E assets found in cache at " + repoDir.string()));
}

TEST_F(NeuTtsModelsTest, AMissingSpeakerFileIsFetchedAloneAfterTheRepositoryDownload) {
    install({kPaul});
    expectNeuTtsLoaded(NeuTtsModels::load(root.path()), repoDir);
    EXPECT_TRUE(logs.contains("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    // Exactly one fetch: the missing file is requested once, while the speaker files already on
    // disk are not fetched again.
    EXPECT_EQ(fetchCount(kPaul), 1U);
    for (const auto file : NeuTtsModels::speakerFiles) {
        if (file == kPaul)
            continue;
        EXPECT_EQ(fetchCount(std::string(file)), 0U) << file;
    }
    EXPECT_EQ(NeuTtsPrompt::SpeakerReference::read(repoDir / kPaul).text, kPaul);
}

TEST_F(NeuTtsModelsTest, ASpeakerFileAnswered404NamesItsDescription) {
    install({kPaul});
    // The hub now has no such file and answers 404, which has to surface as an error naming the
    // file rather than as an incomplete set.
    hub.remove(kPaul);
    try {
        NeuTtsModels::load(root.path());
        ADD_FAILURE() << "a missing speaker file was accepted";
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unexpected response (status 404) while downloading neutts samples/paul.json");
    }
    // A refused download must leave nothing under the final name, or the next load would take the
    // file for present.
    EXPECT_FALSE(fs::exists(repoDir / kPaul));
}

TEST_F(NeuTtsModelsTest, ARepositoryOverrideIsHonouredForSpeakerFiles) {
    // The overridden repository is served under another repository's path.
    testing::FakeModelHub elsewhere{Repo::chatterbox, "main"};
    for (const auto &[path, content] : publishedNeuTts().files)
        elsewhere.add(path, content);
    ModelRegistry::setBaseURL(elsewhere.baseURL());
    // The override changes the remote path alone. The files are still expected in the folder named
    // after the NeuTTS repository, which is why `repoDir` is unchanged below.
    ModelRegistry::setRepoOverrides({{Repo(Repo::neuTts).remotePath(), Repo(Repo::chatterbox).remotePath()}});
    install({kPaul});
    expectNeuTtsLoaded(NeuTtsModels::load(root.path()), repoDir);
    const auto fetched = elsewhere.fetchedFiles();
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), kPaul), 1);
    EXPECT_EQ(hub.requestCount(), 0U);
}

} // namespace neutts_models_test
} // namespace
} // namespace sonvale
