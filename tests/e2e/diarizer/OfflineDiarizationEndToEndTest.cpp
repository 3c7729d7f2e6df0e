/*
 * Checks offline diarization against a local hub, from model download to speaker turns. Synthetic
 * voices with scripted turns give recordings whose speakers and times are known, so results can be
 * compared turn by turn. The other tests damage the downloaded store and prepare the models again
 * with the hub unreachable, with offline mode on, or with the hub answering. Base URL, offline
 * mode and retry sleeper are process-wide settings, so they are put back before later steps rely
 * on the hub.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/core/Error.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using standins::ToneVoice;
using standins::VoiceTurn;
using testing::StandInHub;

// Tolerance for turn boundaries: 10 / 589 is about 0.017 s.
constexpr double kFrameSeconds = 10.0 / 589.0;

struct ExpectedTurn {
    ToneVoice voice;
    double start;
    double end;
};

std::filesystem::path writeScript(const std::filesystem::path &folder, const std::vector<VoiceTurn> &turns,
                                  double seconds) {
    const auto path = folder / "call.wav";
    testing::writeFloatWav(path, 16000, 1, standins::renderVoiceTurns(turns, seconds));
    return path;
}

TEST(OfflineDiarizationEndToEnd, DownloadsTheModelsAndFindsTwoVoicesAtTheScriptsTurns) {
    StandInHub hub;
    testing::TemporaryDirectory folder;
    // Turn changes both ways, an overlap (22 to 24 s) and silences, over 40 s.
    const auto audio = writeScript(folder.path(),
                                   {{ToneVoice::low, 1.0, 9.0},
                                    {ToneVoice::high, 9.0, 15.0},
                                    {ToneVoice::low, 17.0, 24.0},
                                    {ToneVoice::high, 22.0, 28.0},
                                    {ToneVoice::low, 30.0, 36.0}},
                                   40.0);

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels();
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_TRUE(std::filesystem::exists(hub.repositoryFolder() / "plda-parameters.json"));
    const DiarizationResult result = manager.process(audio);

    // Overlaps are cut: the turn that started first keeps the overlapped stretch.
    const std::vector<ExpectedTurn> expected{{ToneVoice::low, 1.0, 9.0},
                                             {ToneVoice::high, 9.0, 15.0},
                                             {ToneVoice::low, 17.0, 24.0},
                                             {ToneVoice::high, 24.0, 28.0},
                                             {ToneVoice::low, 30.0, 36.0}};
    const auto &turns = result.segments();
    // Stops here on a different count, as the loop indexes `expected` by the position in `turns`.
    ASSERT_EQ(turns.size(), expected.size());
    std::map<ToneVoice, std::string> labelOf;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        // The first turn of a voice records its label, since emplace leaves an existing entry
        // alone; later turns are compared with it. Turn 0 stores the label of the low voice, and
        // turns 2 and 4 must repeat it.
        const auto [label, inserted] = labelOf.emplace(expected[i].voice, turns[i].speakerId());
        EXPECT_EQ(turns[i].speakerId(), label->second) << "turn " << i << " changed speaker";
        EXPECT_NEAR(turns[i].startTimeSeconds(), expected[i].start, kFrameSeconds) << "turn " << i;
        EXPECT_NEAR(turns[i].endTimeSeconds(), expected[i].end, kFrameSeconds) << "turn " << i;
    }
    // Labels are expected in order of first speech: low starts at 1 s, high at 9 s. This also
    // rules out one label shared by both voices, which the loop alone would accept.
    EXPECT_EQ(labelOf[ToneVoice::low], "S1");
    EXPECT_EQ(labelOf[ToneVoice::high], "S2");
}

TEST(OfflineDiarizationEndToEnd, ASilentRecordingHasNoSpeech) {
    StandInHub hub;
    testing::TemporaryDirectory folder;
    const auto audio = writeScript(folder.path(), {}, 25.0);

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels();
    try {
        // Has to throw; if it returns, FAIL ends the test. An exception of another type is not
        // caught here and fails the test as well.
        manager.process(audio);
        FAIL() << "a silent recording was diarized";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected) << error.what();
    }
}

// Retries of the unreachable hub go by without waiting.
class InstantRetries {
public:
    // replaceSleeper swaps the process-wide sleeper and hands back the old one, which the
    // destructor reinstates. An instance must therefore live as long as the preparations that
    // retry.
    InstantRetries()
        : previous_(RetryPolicy::replaceSleeper([](std::chrono::nanoseconds, const platform::CancellationToken &) {})) {
    }
    ~InstantRetries() { RetryPolicy::replaceSleeper(std::move(previous_)); }

private:
    RetryPolicy::Sleeper previous_;
};

TEST(OfflineDiarizationEndToEnd, ADamagedStoreIsKeptWhileTheHubIsDownAndRepairedWhenItAnswers) {
    StandInHub hub;
    const InstantRetries instantRetries;
    OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
    const auto intact = testing::filesBelow(hub.repositoryFolder());
    // Takes the first stored path with this ending; the assertion below guards the dereferences
    // that follow.
    const auto metadata = std::find_if(intact.begin(), intact.end(),
                                       [](const auto &file) { return file.first.ends_with("metadata.json"); });
    ASSERT_NE(metadata, intact.end());
    auto damaged = intact;
    damaged[metadata->first] = "{ not json";
    testing::writeFile(hub.repositoryFolder() / metadata->first, damaged[metadata->first]);

    // Preparation must throw and leave the store byte for byte as damaged. A sibling with
    // "set-aside" in its name would mean the store had been moved away, so the parent folder is
    // searched too.
    const auto failsAndKeepsTheStore = [&](const char *situation) {
        SCOPED_TRACE(situation);
        EXPECT_ANY_THROW(OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels());
        EXPECT_EQ(testing::filesBelow(hub.repositoryFolder()), damaged);
        for (const auto &entry : std::filesystem::directory_iterator(hub.repositoryFolder().parent_path()))
            EXPECT_EQ(entry.path().filename().string().find("set-aside"), std::string::npos) << entry.path();
    };
    const std::size_t requestsBefore = hub.requestCount();
    ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
    failsAndKeepsTheStore("hub down");
    ModelRegistry::clearBaseURL();
    ModelHub::setOfflineMode(true);
    failsAndKeepsTheStore("offline");
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(hub.requestCount(), requestsBefore);

    // With the base URL cleared and offline mode off, the same call reaches the hub and restores
    // the damaged file, so the store equals the first download again.
    OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
    EXPECT_EQ(testing::filesBelow(hub.repositoryFolder()), intact);
}

// How a preparation of the store's models ended.
struct Preparation {
    bool loaded = false;
    bool filesMissing = false; // offline, with required files missing
    // Empty after a successful load, otherwise the described exception; sweepDamagesOf compares
    // these texts.
    std::string failure;
};

Preparation prepareStoredModels() {
    try {
        OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
        return {true, false, {}};
    } catch (const DownloadError &error) {
        return {false, error.errorCode() == DownloadErrorCode::modelMissing,
                platform::describe(std::current_exception())};
    } catch (...) {
        return {false, false, platform::describe(std::current_exception())};
    }
}

// Damages `path` of a freshly downloaded release in every way, and prepares each store offline, with the hub
// gone and with the hub up. With the hub gone the store is not repaired, so the failure is the load's own, as
// it is offline (which never repairs), and the store stays as it was; a file missing altogether needs the hub,
// which the failure then names with the folder. With the hub up, every store loads. A fresh hub per file keeps
// within the requests a loopback hub answers. Returns how many of the damages break the load.
int sweepDamagesOf(const std::string &path) {
    SCOPED_TRACE(path);
    StandInHub hub;
    const auto folder = hub.repositoryFolder();
    OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
    const auto intact = testing::filesBelow(folder);
    struct Damage {
        const char *name;
        std::function<std::optional<std::string>(const std::string &content)> applied; // none: removed
    };
    // Zeroing keeps the length, so a size check would not notice it. Halving rounds down: 9 bytes
    // leave 4. On a file that is already empty, the last three change nothing.
    const Damage damages[] = {
        {"removed", [](const std::string &) { return std::nullopt; }},
        {"emptied", [](const std::string &) { return std::string(); }},
        {"cut to half", [](const std::string &content) { return content.substr(0, content.size() / 2); }},
        {"zeroed", [](const std::string &content) { return std::string(content.size(), '\0'); }},
    };
    int broken = 0;
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.name);
        auto files = intact;
        if (const auto spoiled = damage.applied(intact.at(path)))
            files[path] = *spoiled;
        else
            files.erase(path);
        // Rebuilding the folder from the copied map drops the previous round's damage and its
        // repair.
        std::filesystem::remove_all(folder);
        for (const auto &[file, content] : files)
            testing::writeFile(folder / file, content);

        // The order matters: the offline and unreachable runs must leave the store alone, so both
        // see the same damage. The online run comes last because it may repair the files.
        ModelHub::setOfflineMode(true);
        const Preparation offline = prepareStoredModels();
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(testing::filesBelow(folder) == files) << "offline: the store is as it was";
        ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
        const Preparation unreachable = prepareStoredModels();
        ModelRegistry::clearBaseURL();
        EXPECT_TRUE(testing::filesBelow(folder) == files) << "hub gone: the store is as it was";

        EXPECT_EQ(unreachable.loaded, offline.loaded) << unreachable.failure;
        // Missing files are the one case where the two texts may differ: the unreachable run's
        // message has to name the folder. Otherwise they must be identical, and when both runs
        // load, both are empty.
        if (offline.filesMissing) {
            EXPECT_NE(unreachable.failure.find(folder.string()), std::string::npos) << unreachable.failure;
        } else {
            EXPECT_EQ(unreachable.failure, offline.failure);
        }
        const Preparation online = prepareStoredModels();
        EXPECT_TRUE(online.loaded) << online.failure;
        // Counted by the offline result, so a file adds at most 4, one per damage.
        broken += offline.loaded ? 0 : 1;
    }
    return broken;
}

// The files of the release, by path.
std::vector<std::string> releasePaths() {
    // The list is read from a downloaded store, so it follows what the release contains rather
    // than a fixed set of names.
    StandInHub hub;
    OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
    std::vector<std::string> paths;
    for (const auto &[path, content] : testing::filesBelow(hub.repositoryFolder()))
        paths.push_back(path);
    return paths;
}

int sweepDamagesWhere(const std::function<bool(const std::string &path)> &chosen) {
    // Held over the whole sweep, since each damage brings a preparation against the closed port.
    const InstantRetries instantRetries;
    int broken = 0;
    for (const auto &path : releasePaths())
        if (chosen(path))
            broken += sweepDamagesOf(path);
    return broken;
}

// The files of the segmentation model and the PLDA parameters.
TEST(OfflineDiarizationEndToEnd, ADamagedFileWithTheHubGoneFailsAsTheLoadItselfDoes) {
    // Zero would mean that no path matched or that no damage broke the load, and then no failure
    // text would have been compared.
    EXPECT_GT(sweepDamagesWhere([](const std::string &path) {
                  return path.starts_with("Segmentation.mlmodelc/") || path == "plda-parameters.json";
              }),
              0);
}

// Every file of the release (exhaustive).
TEST(OfflineDiarizationEndToEnd, EveryDamagedFileWithTheHubGoneFailsAsTheLoadItselfDoes) {
    const int broken = sweepDamagesWhere([](const std::string &) { return true; });
    std::cout << "damaged stored files that break the load: " << broken << "\n";
    EXPECT_GT(broken, 0);
}

} // namespace
} // namespace sonvale
