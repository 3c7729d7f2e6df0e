/*
 * Checks how the model set is loaded from a local store, with a fake hub in place of the download
 * server. A repository built once supplies the file contents; each test publishes them to its own
 * hub, installs some or all of them locally, damages or omits one where needed, and calls `load`.
 * The outcome is judged by the loaded models, the hub's request and fetch counts, the warnings
 * logged and the files left on disk. The registry address and the offline switch are process-wide,
 * so they are set before and reset after each test.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "FakeModelHub.hpp"
#include "SafetensorsFixtures.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {
namespace chatterbox_nano_models_test {

namespace fs = std::filesystem;
namespace Names = ModelNames::ChatterboxNano;
using Capacity = ChatterboxNanoOutputCapacity;
using testing::LogCapture;

const std::string kTables(Names::tablesFile);
const std::string kVoice(Names::defaultVoiceFile);
const std::string kMerges(Names::mergesFile);
// The text row count is also the limit for token ids: with 50276 rows the last valid id is 50275.
constexpr std::int64_t kTextRows = 50276, kSpeechRows = 6563;

// The published repository: the bundles of both capacities and minimum-size side files, made once. The
// tables (87 MB) are kept out of `files`: they are written sparse where installed and published to the
// hub only by the test that downloads them.
class PublishedNanoRepository {
public:
    PublishedNanoRepository() {
        // Bundles that both capacities require come up twice in this loop; the existence check
        // writes them once.
        for (const auto capacity : allChatterboxNanoOutputCapacities)
            for (const auto &name : Names::requiredModels(capacity))
                if (!fs::exists(folder / name))
                    testing::writeDoublingBundle(folder / name);
        // 150 prompt tokens go with 300 feature frames, two per token. A case below breaks this
        // ratio with 301 frames.
        testing::writeBytes(folder / kVoice, testing::chatterboxVoice(150, 300, "I32", 768));
        // Just enough vocabulary to show that all three tokenizer files are used: the merge joins
        // "h" and "i" into id 2, and the added token has id 3.
        testing::writeBytes(folder / Names::vocabFile, R"({"h": 0, "i": 1, "hi": 2})");
        testing::writeBytes(folder / kMerges, "#version: 0.2\nh i\n");
        testing::writeBytes(folder / Names::addedTokensFile, R"({"<|endoftext|>": 3})");
        // Read back only after everything is written. The keys are paths relative to the folder,
        // which serve both as hub paths and as paths under `repoDir`.
        files = testing::filesBelow(folder.path());
    }
    testing::TemporaryDirectory folder;
    std::map<std::string, std::string> files;
};

// Built on first use and then shared by the tests, hence the const reference: a change made by one
// test would reach the others.
const PublishedNanoRepository &publishedNano() {
    static const PublishedNanoRepository repository;
    return repository;
}

// The slash limits the match to files inside the bundle folder, so a longer name with the same
// beginning does not count.
bool inBundle(const std::string &path, std::string_view bundle) {
    return path.starts_with(std::string(bundle) + "/");
}

class ChatterboxNanoModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
        // The tables are not among these files, so a test that needs them downloaded has to add
        // them to the hub itself.
        for (const auto &[path, content] : publishedNano().files)
            hub.add(path, content);
    }
    void TearDown() override {
        ModelRegistry::clearBaseURL();
        // Also undoes the offline mode that a test may have switched on, so that it does not leak
        // into the next one.
        HFClient::setOfflineMode(false);
    }

    // Installs the published files of the standard capacity, without `missing`, in the local store.
    void installStandard(const std::set<std::string> &missing = {}) {
        // The extended flow and vocoder bundles are left out, so loading the extended capacity has
        // something to download.
        for (const auto &[path, content] : publishedNano().files)
            if (!missing.contains(path) && !inBundle(path, Names::flowFileExtended) &&
                !inBundle(path, Names::vocoderFileExtended))
                testing::writeBytes(repoDir / path, content);
        // Written separately because the published map does not hold the tables; `missing` applies
        // to them all the same.
        if (!missing.contains(kTables))
            testing::writeSparseNanoTables(repoDir / kTables, kTextRows, kSpeechRows);
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (const auto &entry : logs.entries())
            if (entry.category == "ChatterboxNanoModels" && entry.level == AppLogger::Level::warning)
                lines.push_back(entry.message);
        return lines;
    }
    // Counts file fetches, not every request, so a repository listing does not add to the number.
    std::size_t fetchCount(const std::function<bool(const std::string &)> &matches) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count_if(fetched.begin(), fetched.end(), matches));
    }
    std::size_t fetchCount(const std::string &path) const {
        return fetchCount([&](const std::string &fetched) { return fetched == path; });
    }

    testing::FakeModelHub hub{Repo::chatterboxNano, "main"};
    testing::TemporaryDirectory root;
    // Built from `root`, so it must stay declared after it.
    fs::path repoDir = root / Repo(Repo::chatterboxNano).folderName();
    LogCapture logs;
};

void expectNanoLoaded(const ChatterboxNanoModels &models, Capacity capacity) {
    // A failed ASSERT leaves only this helper, not the calling test, but it keeps the checks below
    // from running on an incomplete set.
    ASSERT_TRUE(models.prefill && models.decode && models.flow && models.vocoder);
    EXPECT_EQ(models.capacity, capacity);
    EXPECT_EQ(models.tables.textEmb.rows, kTextRows);
    EXPECT_EQ(models.voice.promptTokens.size(), 150U);
    // "hi" is one token only if the merges were read, and id 3 appears only if the added tokens
    // were.
    EXPECT_EQ(models.tokenizer->encode("hi<|endoftext|>"), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(ChatterboxNanoModelsTest, CompleteCacheMakesNoRequest) {
    installStandard();
    expectNanoLoaded(ChatterboxNanoModels::load(root.path(), Capacity::standard), Capacity::standard);
    EXPECT_EQ(hub.requestCount(), 0U);
    EXPECT_TRUE(logs.contains("Chatterbox Nano assets found in cache at " + repoDir.string()));
}

TEST_F(ChatterboxNanoModelsTest, ExtendedCapacityDownloadsItsBundlesAndKeepsTheStandardOnes) {
    installStandard();
    expectNanoLoaded(ChatterboxNanoModels::load(root.path(), Capacity::extended), Capacity::extended);
    EXPECT_TRUE(logs.contains("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    for (const auto bundle : {Names::flowFileExtended, Names::vocoderFileExtended}) {
        EXPECT_GT(fetchCount([&](const std::string &path) { return inBundle(path, bundle); }), 0U) << bundle;
        EXPECT_TRUE(fs::exists(repoDir / bundle));
    }
    // The standard bundles must be neither fetched again nor deleted when the other capacity is
    // loaded into the same folder.
    for (const auto bundle : {Names::flowFile, Names::vocoderFile}) {
        EXPECT_EQ(fetchCount([&](const std::string &path) { return inBundle(path, bundle); }), 0U) << bundle;
        EXPECT_TRUE(fs::exists(repoDir / bundle));
    }
}

TEST_F(ChatterboxNanoModelsTest, AMissingSideFileIsFetchedAfterTheRepositoryCheck) {
    // Only the merges are missing. Both counts of zero below show that a gap in the side files
    // does not make the intact ones download again.
    installStandard({kMerges});
    expectNanoLoaded(ChatterboxNanoModels::load(root.path(), Capacity::standard), Capacity::standard);
    EXPECT_EQ(fetchCount(kMerges), 1U);
    EXPECT_EQ(fetchCount(kTables), 0U);
    EXPECT_EQ(fetchCount(kVoice), 0U);
}

// Each case overwrites one side file with a well-formed but wrongly sized one. Offline, the load
// must fail with the exact reason and leave the file alone, since no replacement could be fetched.
TEST_F(ChatterboxNanoModelsTest, DimensionChecksRefuseOfflineWithoutRepair) {
    struct Case {
        const char *what;
        std::string file;
        std::function<void(const fs::path &)> write;
        std::string failure;
    };
    const auto content = [](std::string bytes) {
        // Captured by value, because the parameter is gone by the time the case runs `write`. The
        // same holds for the tables below.
        return [bytes](const fs::path &file) { testing::writeBytes(file, bytes); };
    };
    const auto tables = [](std::int64_t textRows, std::int64_t width) {
        return [=](const fs::path &file) { testing::writeSparseNanoTables(file, textRows, kSpeechRows, width); };
    };
    // Most cases miss by one, such as 50275 text rows for 50276, to pin the exact limits. The
    // token id 50276 is the first one outside the table.
    const std::vector<Case> cases{
        {"text rows", kTables, tables(kTextRows - 1, 768), "tables dimensions mismatch"},
        {"width", kTables, tables(kTextRows, 767), "tables dimensions mismatch"},
        {"frames", kVoice, content(testing::chatterboxVoice(150, 301, "I32", 768)), "voice dimensions mismatch"},
        {"embedding", kVoice, content(testing::chatterboxVoice(150, 300, "I32", 768, 191)),
         "voice dimensions mismatch"},
        {"token ids", std::string(Names::addedTokensFile), content(R"({"<x>": 50276})"),
         "added-token id 50276 for '<x>' outside 0..<50276"},
    };
    HFClient::setOfflineMode(true);
    installStandard();
    for (const auto &c : cases) {
        c.write(repoDir / c.file);
        // The size is taken after the damage and compared after the load, which shows whether the
        // bad file was replaced.
        const auto written = fs::file_size(repoDir / c.file);
        try {
            ChatterboxNanoModels::load(root.path(), Capacity::standard);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const ChatterboxError &error) {
            EXPECT_EQ(error.payload(), c.failure) << c.what;
        }
        ASSERT_TRUE(fs::exists(repoDir / c.file)) << c.what;
        EXPECT_EQ(fs::file_size(repoDir / c.file), written) << c.what;
        // Restores the good file so that the next case fails for its own reason only. The tables
        // have no entry in `files`, where `at` would throw.
        if (c.file == kTables)
            testing::writeSparseNanoTables(repoDir / kTables, kTextRows, kSpeechRows);
        else
            testing::writeBytes(repoDir / c.file, publishedNano().files.at(c.file));
    }
    // One warning per case; the first belongs to the text row case.
    EXPECT_EQ(warnings().size(), cases.size());
    EXPECT_EQ(warnings().front(), "Offline mode: aux assets failed to load and re-fetch blocked. "
                                  "Chatterbox asset is malformed: tables dimensions mismatch");
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(ChatterboxNanoModelsTest, DamagedSideFileIsReplacedOnceOnline) {
    // Full tables go to the hub here because the repair has to download them.
    hub.add(kTables, testing::chatterboxNanoTables(kTextRows, kSpeechRows));
    installStandard();
    // One row short: the file is present, so only reading its dimensions reveals the damage.
    testing::writeSparseNanoTables(repoDir / kTables, kTextRows - 1, kSpeechRows);
    expectNanoLoaded(ChatterboxNanoModels::load(root.path(), Capacity::standard), Capacity::standard);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Aux assets failed to load (Chatterbox asset is malformed: tables "
                                                    "dimensions mismatch); fetched them again"}));
    // The repair fetches the whole group of side files, not just the bad one, and each exactly
    // once. A second round would show up as a count of 2.
    for (const auto name : Names::auxFiles)
        EXPECT_EQ(fetchCount(std::string(name)), 1U) << name;
}

TEST_F(ChatterboxNanoModelsTest, SideFileAnswered404NamesTheNanoFile) {
    // `SetUp` published the merges, so they are withdrawn from this test's hub as well as left out
    // of the local store.
    hub.remove(kMerges);
    installStandard({kMerges});
    try {
        ChatterboxNanoModels::load(root.path(), Capacity::standard);
        ADD_FAILURE() << "a missing merges file was accepted";
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unexpected response (status 404) while downloading chatterbox-nano " + kMerges);
    }
    // The failed download must not leave a file behind that a later load would take for the real
    // one.
    EXPECT_FALSE(fs::exists(repoDir / kMerges));
}

} // namespace chatterbox_nano_models_test
} // namespace
} // namespace sonvale
