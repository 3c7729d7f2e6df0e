/*
 * Exercises loading of the Chatterbox models from a local folder that is complete, incomplete or
 * damaged, against a fake hub on this machine. The published repository is built once and read by
 * the tests; each test puts a copy of it, or part of it, on the hub and in its own temporary
 * store, then damages that copy. Outcomes are judged by the files left in the folder, the requests
 * the hub counted, the warnings logged and the error that reaches the caller. Hub address and
 * offline mode are process-wide, so the fixture sets them before each test and resets them after.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "FakeModelHub.hpp"
#include "SafetensorsFixtures.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/FileContents.hpp"
#include "support/FileSizeCap.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Chatterbox;
using testing::LogCapture;

const std::string kTables(Names::tablesFile);
const std::string kVoice(Names::defaultVoiceFile);
const std::string kTokenizer(Names::tokenizerFile);

// The smallest vocabulary that still goes through a merge: "h" and "i" join to "hi", id 6. With
// the language marker [en], id 3, the text "Hi" encodes to 3, 6, which expectLoaded checks.
std::string tokenizerFile() {
    const nlohmann::json document{
        {"model",
         {{"vocab", {{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {"h", 4}, {"i", 5}, {"hi", 6}}}, {"merges", {"h i"}}}},
        {"added_tokens", {{{"content", "[SPACE]"}, {"id", 2}}, {{"content", "[en]"}, {"id", 3}}}}};
    return document.dump();
}

// The published repository: four tiny bundles and real-size side files, made once per run.
class PublishedRepository {
public:
    PublishedRepository() {
        for (const auto &name : Names::requiredModels())
            testing::writeDoublingBundle(folder / name);
        // The 2454 rows are also the upper bound for token ids: a tokenizer with an id of 2454 or
        // more is refused.
        testing::writeBytes(folder / kTables, testing::chatterboxTables(2454));
        testing::writeBytes(folder / kVoice, testing::chatterboxVoice(10, 20));
        testing::writeBytes(folder / kTokenizer, tokenizerFile());
        // Taken last, after every file is written, because this map is what the tests serve,
        // install and compare against.
        files = testing::filesBelow(folder.path());
    }
    testing::TemporaryDirectory folder;
    std::map<std::string, std::string> files;
};

// Built on first use and handed out as const, so damage is done to installed copies and cannot
// leak from one test into another.
const PublishedRepository &published() {
    static const PublishedRepository repository;
    return repository;
}

class ChatterboxModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
    }
    // Runs after a failed assertion too, so a test that went offline or changed the address does
    // not affect the next one.
    void TearDown() override {
        ModelRegistry::clearBaseURL();
        HFClient::setOfflineMode(false);
    }

    // Serves every published file except `withheld`.
    void publish(const std::set<std::string> &withheld = {}) {
        for (const auto &[path, content] : published().files)
            if (!withheld.contains(path))
                hub.add(path, content);
    }
    // Installs every published file except `missing` in the local store.
    void installLocally(const std::set<std::string> &missing = {}) {
        for (const auto &[path, content] : published().files)
            if (!missing.contains(path))
                testing::writeBytes(repoDir / path, content);
    }

    // Filtered by category and level, so that log lines from the downloader or other parts do not
    // upset the exact counts below.
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (const auto &entry : logs.entries())
            if (entry.category == "ChatterboxModels" && entry.level == AppLogger::Level::warning)
                lines.push_back(entry.message);
        return lines;
    }
    // Counts fetches of one file by its path in the repository; requestCount is the stricter check
    // when no traffic of any kind is allowed.
    std::size_t fetchCount(const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    testing::FakeModelHub hub{Repo::chatterbox, "main"};
    testing::TemporaryDirectory root;
    // Derived from root, which has to stay declared above it because members are initialised in
    // that order.
    fs::path repoDir = root / Repo(Repo::chatterbox).folderName();
    LogCapture logs;
};

// A failed ASSERT leaves only this function, which is enough to avoid reading the rest of a
// half-empty result; the calling test carries on. The row and token counts match the arguments
// used to build the published files.
void expectLoaded(const ChatterboxModels &models) {
    ASSERT_TRUE(models.prefill && models.decode && models.flow && models.vocoder);
    EXPECT_EQ(models.tables.textEmb.rows, 2454);
    EXPECT_EQ(models.voice.promptTokens.size(), 10U);
    EXPECT_EQ(models.tokenizer->encode("Hi", "en"), (std::vector<std::int64_t>{3, 6}));
}

TEST_F(ChatterboxModelsTest, CompleteCacheMakesNoRequest) {
    // The hub could serve everything, so the zero requests below come from the cache being
    // complete and not from an empty hub.
    publish();
    installLocally();
    const auto models = ChatterboxModels::load(root.path());
    expectLoaded(models);
    EXPECT_EQ(models.repoDir, repoDir);
    EXPECT_EQ(hub.requestCount(), 0U);
    EXPECT_TRUE(logs.contains("Chatterbox assets found in cache at " + repoDir.string()));
}

TEST_F(ChatterboxModelsTest, MissingFilesAreFetchedOnce) {
    publish();
    std::vector<double> progress;
    expectLoaded(ChatterboxModels::load(root.path(),
                                        [&](const DownloadProgress &p) { progress.push_back(p.fractionCompleted); }));
    EXPECT_TRUE(logs.contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    EXPECT_FALSE(progress.empty());
    for (const auto &path : {kTables, kVoice, kTokenizer})
        EXPECT_EQ(fetchCount(path), 1U) << path;
    // Equal content shows that each file arrived, and the count shows that none was fetched twice
    // on the way.
    for (const auto &[path, content] : published().files) {
        EXPECT_LE(fetchCount(path), 1U) << path;
        EXPECT_EQ(testing::readFile(repoDir / path), content) << path;
    }
    // A second load finds everything in place.
    hub.resetStatistics();
    // Read after the reset as a baseline, so the check holds whatever value the reset leaves.
    const auto before = hub.requestCount();
    expectLoaded(ChatterboxModels::load(root.path()));
    EXPECT_EQ(hub.requestCount(), before);
}

TEST_F(ChatterboxModelsTest, OnlyTheMissingSideFileIsFetched) {
    publish();
    installLocally({kVoice});
    expectLoaded(ChatterboxModels::load(root.path()));
    EXPECT_EQ(fetchCount(kVoice), 1U);
    EXPECT_EQ(fetchCount(kTables), 0U);
    EXPECT_EQ(fetchCount(kTokenizer), 0U);
}

TEST_F(ChatterboxModelsTest, DamagedSideFileIsReplacedOnce) {
    publish();
    installLocally();
    // A well-formed tables file with other dimensions than the loader expects: it is present and
    // readable, so only the check while loading can reject it.
    testing::writeBytes(repoDir / kTables, testing::chatterboxTables(2454, 512));
    expectLoaded(ChatterboxModels::load(root.path()));
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Aux assets failed to load (Chatterbox asset is malformed: tables "
                                                    "dimensions mismatch); fetched them again"}));
    // The repair fetches all three side files again, the two whole ones included, and each of them
    // once.
    for (const auto &path : {kTables, kVoice, kTokenizer})
        EXPECT_EQ(fetchCount(path), 1U) << path;
    EXPECT_EQ(testing::readFile(repoDir / kTables), published().files.at(kTables));
}

// The damaged file cannot be fetched again while the hub is out of reach: the caller learns what is wrong
// with it, not only that the hub cannot be reached.
TEST_F(ChatterboxModelsTest, ADamagedSideFileWithTheHubGoneFailsWithItsOwnError) {
    installLocally();
    testing::writeBytes(repoDir / kTables, testing::chatterboxTables(2454, 512));
    // Nothing listens on this port, so connections are refused. It replaces the fake hub's address
    // from SetUp until TearDown clears it.
    ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
    try {
        ChatterboxModels::load(root.path());
        ADD_FAILURE() << "damaged tables were accepted";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(std::string(error.what()), "Chatterbox asset is malformed: tables dimensions mismatch");
    }
    // One warning, which says that no new copy came rather than that one is fetched.
    const auto lines = warnings();
    // An ASSERT, because the next check indexes the first line.
    ASSERT_EQ(lines.size(), 1U);
    // Only the beginning is fixed; after the colon comes the reason the fetch failed, which this
    // test leaves open.
    EXPECT_EQ(lines[0].rfind("Aux assets failed to load (Chatterbox asset is malformed: tables dimensions mismatch); "
                             "they cannot be fetched again for " +
                                 repoDir.string() + ": ",
                             0),
              0U)
        << lines[0];
}

// Whatever is wrong with a side file, while the hub is out of reach (or offline) the load fails naming the
// file, and every side file stays as it was: the whole ones, and the damaged one for a later repair.
TEST_F(ChatterboxModelsTest, ADamagedSideFileThatCannotBeFetchedAgainIsNamedAndNoFileIsLost) {
    // Each entry turns the whole content into a damaged one. With three files, four kinds of
    // damage and two ways of being cut off, the loops below run 24 cases.
    const std::vector<std::pair<const char *, std::function<std::string(const std::string &)>>> damages{
        {"cut short", [](const std::string &whole) { return whole.substr(0, whole.size() / 2); }},
        {"emptied", [](const std::string &) { return std::string(); }},
        {"zeroed", [](const std::string &whole) { return std::string(whole.size(), '\0'); }},
        {"one byte left", [](const std::string &whole) { return whole.substr(0, 1); }},
    };
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
    for (const std::string &file : {kTables, kVoice, kTokenizer})
        for (const auto &[damageName, damage] : damages)
            for (const bool offline : {false, true}) {
                SCOPED_TRACE(file + ", " + damageName + (offline ? ", offline" : ", hub gone"));
                // Each case starts from a fresh folder, so damage from the previous one cannot add
                // to it.
                fs::remove_all(repoDir);
                installLocally();
                testing::writeBytes(repoDir / file, damage(published().files.at(file)));
                // Taken after the damage, so the comparison at the end also requires the damaged
                // file itself to be unchanged.
                const auto before = testing::filesBelow(repoDir);
                ModelRegistry::setBaseURL(unreachable);
                // Set in both directions, because the value from the previous round would
                // otherwise carry over.
                HFClient::setOfflineMode(offline);
                try {
                    ChatterboxModels::load(root.path());
                    ADD_FAILURE() << "a damaged side file was accepted";
                } catch (const std::exception &error) {
                    EXPECT_NE(std::string(error.what()).find(fs::path(file).filename().string()), std::string::npos)
                        << "names no file: " << error.what();
                }
                // A bare comparison keeps a failure short; EXPECT_EQ would print the binary
                // content of both maps.
                EXPECT_TRUE(testing::filesBelow(repoDir) == before) << "side files changed";
            }
}

// Handles SIGXFSZ, which the system sends when a write would go past the file size limit. SIGKILL
// then ends the process on the spot: no destructor or cleanup runs, as in a real kill. Both calls
// used here are allowed inside a signal handler.
void killedMidWrite(int) {
    ::kill(::getpid(), SIGKILL);
}

// Each damaged side file is replaced by a run killed at each step of its write once its temporary file was
// made: before its first byte, halfway, and before its last byte. The other files stay as they were
// meanwhile, the damaged one is the old or the new copy, and the next run leaves the folder as published,
// nothing beside it.
TEST_F(ChatterboxModelsTest, AKilledSideFileWriteIsSettledByTheNextRun) {
    publish();
    for (const std::string &file : {kTables, kVoice, kTokenizer}) {
        const std::string &whole = published().files.at(file);
        const std::string damaged = whole.substr(0, whole.size() / 2);
        // For a file of 1000 bytes the limits are 0, 500 and 999, so even the last one stops the
        // write one byte short.
        for (const std::size_t bytes : {std::size_t{0}, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(file + " killed after " + std::to_string(bytes) + " of " + std::to_string(whole.size()) +
                         " bytes");
            fs::remove_all(repoDir);
            installLocally();
            testing::writeBytes(repoDir / file, damaged);
            // Run in a child so that the size limit, the signal handler and the kill do not touch
            // the test process.
            const auto end = testing::runInChild([&] {
                const testing::FileSizeCap cap(bytes);
                // Without the handler SIGXFSZ would end the child by its own default action and
                // not by SIGKILL. It has to be in place before the load starts writing.
                std::signal(SIGXFSZ, killedMidWrite);
                ChatterboxModels::load(root.path());
            });
            // A child that finished normally would mean the limit was never reached, and the
            // checks below would prove nothing about an interrupted write.
            EXPECT_EQ(end, testing::ChildEnd::killed) << testing::describe(end);
            // Not const, because the lookups below use operator[]: a file that is gone becomes an
            // empty entry and fails the comparison instead of throwing.
            auto held = testing::filesBelow(repoDir);
            for (const auto &[path, content] : published().files)
                if (path != file) {
                    EXPECT_TRUE(held[path] == content) << path << " changed by a killed write";
                }
            // Either copy is fine, but a mixture or a partly written file under the real name is
            // not.
            EXPECT_TRUE(held[file] == damaged || held[file] == whole) << "neither the old copy nor the new";

            // The size limit ended with the first child, so this run can finish the repair.
            EXPECT_EQ(testing::runInChild([&] { expectLoaded(ChatterboxModels::load(root.path())); }),
                      testing::ChildEnd::succeeded);
            held = testing::filesBelow(repoDir);
            // Names each leftover by its path first; the comparison of the whole folder after it
            // only says that something differs.
            for (const auto &[path, content] : held)
                EXPECT_TRUE(published().files.contains(path)) << "left after the next run: " << path;
            EXPECT_TRUE(held == published().files) << "the folder as published";
        }
    }
}

// A temporary file that a killed write left beside a whole side file (its new copy was not needed after
// all, or an earlier release wrote it) goes with the next load that can write the folder, which fetches
// nothing for it.
TEST_F(ChatterboxModelsTest, WhatAKilledWriteLeftBesideWholeSideFilesGoesWithTheNextLoad) {
    publish();
    installLocally();
    const std::string tables = published().files.at(kTables);
    // Follows the naming of the temporary files: a dot, the file's name and a six-character
    // suffix, in the same directory. A side file t.bin would give .t.bin.Ab12Cd. If the writer's
    // naming changes, this has to change with it.
    const fs::path left = repoDir / fs::path(kTables).parent_path() / ("." + fs::path(kTables).filename().string() + ".Ab12Cd");
    testing::writeBytes(left, tables.substr(0, tables.size() / 3));
    expectLoaded(ChatterboxModels::load(root.path()));
    EXPECT_TRUE(testing::filesBelow(repoDir) == published().files) << "left beside the side files";
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(ChatterboxModelsTest, SecondFailureReachesTheCallerWithoutAThirdAttempt) {
    // The hub's tokenizer parses but has an id beyond the 2454 table rows, while the local one is
    // not even JSON. The two fail for different reasons, so the error shows which copy it is
    // about.
    publish({kTokenizer});
    hub.add(kTokenizer, R"({"model":{"vocab":{"a":9999}}})");
    installLocally();
    testing::writeBytes(repoDir / kTokenizer, "{broken");
    try {
        ChatterboxModels::load(root.path());
        ADD_FAILURE() << "an out-of-range tokenizer was accepted";
    } catch (const ChatterboxError &error) {
        // This is the fetched copy's fault, so the error of the second attempt is the one passed
        // on.
        EXPECT_EQ(error.payload(), "tokenizer vocab id 9999 for 'a' outside 0..<2454");
    }
    EXPECT_EQ(warnings().size(), 1U);
    // One fetch and one warning mean the bad copy from the hub did not start another repair.
    EXPECT_EQ(fetchCount(kTokenizer), 1U);
}

TEST_F(ChatterboxModelsTest, OfflineModeNeverDeletesOrFetches) {
    publish();
    installLocally();
    const std::string damaged = testing::chatterboxTables(2454, 512);
    testing::writeBytes(repoDir / kTables, damaged);
    HFClient::setOfflineMode(true);
    try {
        ChatterboxModels::load(root.path());
        ADD_FAILURE() << "damaged tables accepted";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.payload(), "tables dimensions mismatch");
    }
    // The error is the same as online, but the warning says that fetching was blocked rather than
    // tried.
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Offline mode: aux assets failed to load and re-fetch blocked. "
                                                    "Chatterbox asset is malformed: tables dimensions mismatch"}));
    // The damaged file is kept, since offline there would be nothing to put in its place.
    EXPECT_EQ(testing::readFile(repoDir / kTables), damaged);
    EXPECT_TRUE(fs::exists(repoDir / kVoice));
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(ChatterboxModelsTest, CancellationIsRethrownWithoutRepair) {
    publish();
    installLocally();
    // The damage is there as bait: if the cancellation were handled like a failed load, a warning,
    // a request or a rewritten file would show it.
    testing::writeBytes(repoDir / kTables, "damaged");
    platform::CancellationSource source;
    // Cancelled before the load begins, so the outcome does not depend on timing.
    source.cancel();
    EXPECT_THROW(ChatterboxModels::load(root.path(), {}, source.token()), platform::CancellationError);
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(testing::readFile(repoDir / kTables), "damaged");
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(ChatterboxModelsTest, SideFileAnswered404WritesNothing) {
    publish({kTokenizer});
    // The tokenizer is missing both here and on the hub while all else is installed, so the 404
    // can only be about this file.
    installLocally({kTokenizer});
    try {
        ChatterboxModels::load(root.path());
        ADD_FAILURE() << "a missing tokenizer was accepted";
    } catch (const AssetDownloader::Error &error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(std::string(error.what()),
                  "Unexpected response (status 404) while downloading chatterbox " + kTokenizer);
    }
    // The body of the error answer must not be stored under the tokenizer's name, where the next
    // load would take it for a cached file.
    EXPECT_FALSE(fs::exists(repoDir / kTokenizer));
}

TEST_F(ChatterboxModelsTest, OfflineWithMissingFilesRefusesToDownload) {
    publish();
    // The hub does have the missing voice, so it is offline mode alone that makes the load fail.
    installLocally({kVoice});
    HFClient::setOfflineMode(true);
    EXPECT_THROW(ChatterboxModels::load(root.path()), platform::Error);
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(ChatterboxModelsTest, WithoutAFolderTheSynthesisCacheRootIsUsed) {
    const char *savedHome = std::getenv("HOME");
    // Copied before HOME is changed, because setenv may invalidate the string getenv returned. The
    // pointer is used later only to tell an unset HOME from an empty one.
    const std::string previousHome = savedHome ? savedHome : "";
    const testing::TemporaryDirectory home;
    ::setenv("HOME", home.path().c_str(), 1);
    HFClient::setOfflineMode(true);
    // EXPECT and not ASSERT: leaving the test here would skip restoring HOME for the tests that
    // follow.
    EXPECT_THROW(ChatterboxModels::load(), platform::Error); // nothing cached, and the network is off
    if (savedHome)
        ::setenv("HOME", previousHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    // The cache root is created even though the load failed. The path comes from the temporary
    // directory, so the check still works after HOME is restored.
    EXPECT_TRUE(fs::is_directory(home / ".cache/sonvale/Models"));
}

} // namespace
} // namespace sonvale
