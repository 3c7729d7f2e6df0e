#include "Sonvale/ASR/Canary/CanaryModels.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "asr-standins/CanaryStandInModels.hpp"
#include "asr-standins/SenseVoiceStandInModels.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "e2e/support/UnmovableFolder.hpp"
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"
#include "support/FileContents.hpp"
#include "support/Patience.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnd;
using testing::StandInHub;

// A way a release in the store is replaced, run in child processes the test kills.
struct ReplacementPath {
    const char *name;
    std::function<std::unique_ptr<StandInHub>()> hub;
    // Fetches the hub's release into an empty store, and replaces an older one.
    std::function<void()> replace;
    // Turns the release in the folder into an older one that `replace` replaces.
    std::function<void(const fs::path &folder)> makeOlder;
    // Loads what the store holds, offline (none: the files are what the engine reads, checked as files).
    std::function<void()> load;
    bool unmovable = false;
};

void addOlderOnlyFile(const fs::path &folder) {
    std::ofstream(folder / "only-in-the-older-release.bin") << "old";
}

void markOlderRevision(const fs::path &folder) {
    std::ofstream(folder / ModelCache::kRevisionMarker) << "an-older-revision\n";
    addOlderOnlyFile(folder);
}

void markOlderNemotron3Release(const fs::path &folder) {
    std::ofstream(folder / ".sonvale-nemotron3-weights") << "ga-2025-01-01\n";
    addOlderOnlyFile(folder);
}

ReplacementPath anotherRevision(bool unmovable) {
    return {unmovable ? "another revision, unmovable folder" : "another revision",
            [] { return std::make_unique<StandInHub>(Repo::diarizer, testing::plainDiarizerFiles()); },
            [] { ModelHub::download(Repo::diarizer, MLModelConfigurationUtils::defaultModelsDirectory()); },
            markOlderRevision,
            {},
            unmovable};
}

ReplacementPath forcedCanary() {
    return {"forced Canary download",
            [] {
                return std::make_unique<StandInHub>(
                    Repo::canary1bV2, [](const fs::path &folder) { standins::asr::writeCanaryRepository(folder); });
            },
            [] { CanaryModels::download(CanaryPrecision::fp16, true); },
            addOlderOnlyFile,
            [] { CanaryModels::load(CanaryModels::repositoryDirectory(), CanaryPrecision::fp16); },
            false};
}

// Every file is fetched again into a new copy; one of a folder that cannot be moved is made inside it.
ReplacementPath forcedSenseVoice(bool unmovable) {
    return {unmovable ? "forced SenseVoice download, unmovable folder" : "forced SenseVoice download",
            [] {
                return std::make_unique<StandInHub>(Repo::senseVoiceSmall, [](const fs::path &folder) {
                    standins::asr::writeSenseVoiceRepository(folder);
                });
            },
            [] { SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, true); },
            addOlderOnlyFile,
            [] { SenseVoiceModels::load(SenseVoiceModels::repositoryDirectory(), SenseVoiceEncoderPrecision::int8); },
            unmovable};
}

ReplacementPath forcedDiarizerModels() {
    const auto prepare = [](bool force) {
        OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels(std::nullopt, std::nullopt, force);
    };
    return {"forced download of the diarizer models",
            [] { return std::make_unique<StandInHub>(); },
            [prepare] { prepare(true); },
            addOlderOnlyFile,
            [prepare] { prepare(false); },
            false};
}

ReplacementPath nemotron3Release(bool unmovable) {
    return {unmovable ? "older Nemotron 3 release, unmovable folder" : "older Nemotron 3 release",
            [] {
                return std::make_unique<StandInHub>(Repo::nemotron3Diarization, [](const fs::path &folder) {
                    standins::writeNemotron3Repository(folder);
                });
            },
            [] { Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()); },
            markOlderNemotron3Release,
            [] { Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()); },
            unmovable};
}

// The release files of a folder (lock files are no part of a release).
std::map<std::string, std::string> releaseFiles(const fs::path &folder) {
    if (!fs::exists(folder))
        return {};
    auto files = testing::filesBelow(folder);
    std::erase_if(files, [](const auto &file) { return file.first.ends_with(".lock"); });
    return files;
}

// Puts `files` in the folder as the store's only content, with nothing left beside it.
void placeRelease(const fs::path &folder, const std::map<std::string, std::string> &files) {
    for (const auto &entry : fs::directory_iterator(folder.parent_path()))
        if (!entry.path().filename().string().ends_with(".lock"))
            fs::remove_all(entry.path());
    for (const auto &[path, content] : files)
        testing::writeFile(folder / path, content);
}

// Nothing set aside or staged stays once a whole release is in place.
void expectNothingHidden(const fs::path &folder) {
    for (const auto &entry : fs::directory_iterator(folder.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(entry.path() == folder || name.ends_with(".lock")) << "left beside the folder: " << name;
    }
    for (const char *staging : {".incoming-release", ".installing-release", ".outgoing-release", ".previous-release"})
        EXPECT_FALSE(fs::exists(folder / staging)) << "left inside the folder: " << staging;
}

std::function<void()> withHubGone(const std::function<void()> &work) {
    return [work] {
        RetryPolicy::replaceSleeper([](std::chrono::nanoseconds, const platform::CancellationToken &) {});
        ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
        work();
    };
}

std::function<void()> offline(const std::function<void()> &work) {
    return [work] {
        ModelHub::setOfflineMode(true);
        work();
    };
}

// The files the hub sends for a release, by path, that a kill can land in the middle of: the first, one
// in the middle and the last.
std::vector<std::string> transfersToInterrupt(const std::map<std::string, std::string> &release) {
    std::vector<std::string> sent;
    for (const auto &[path, content] : release)
        if (!path.starts_with(".") && content.size() >= 2)
            sent.push_back(path);
    if (sent.size() <= 3)
        return sent;
    return {sent.front(), sent[sent.size() / 2], sent.back()};
}

std::vector<ReplacementPath> allPaths() {
    return {anotherRevision(false), anotherRevision(true),  forcedCanary(),          forcedSenseVoice(false),
            forcedSenseVoice(true), forcedDiarizerModels(), nemotron3Release(false), nemotron3Release(true)};
}

// A store that a path's replacement finds: the hub's release, made older.
struct OlderReleaseInStore {
    explicit OlderReleaseInStore(const ReplacementPath &path)
        : hub(path.hub()), folder(hub->repositoryFolder()),
          rename(path.unmovable ? testing::UnmovableFolder::refusingToMove(folder) : FolderSetAside::FolderRename{}) {
        ready = testing::runInChild(path.replace, rename) == ChildEnd::succeeded;
        newRelease = releaseFiles(folder);
        path.makeOlder(folder);
        oldRelease = releaseFiles(folder);
    }

    std::unique_ptr<StandInHub> hub;
    fs::path folder;
    FolderSetAside::FolderRename rename;
    std::map<std::string, std::string> newRelease;
    std::map<std::string, std::string> oldRelease;
    // Whether the hub's release came into the empty store.
    bool ready = false;
};

// Kills each replacement path at every rename it makes and in the middle of several of its transfers,
// then runs it with the hub gone (killed at later and later steps) and once more with the hub back: the
// store always holds the old or the new release whole (and it loads), and once the new one is in,
// nothing set aside or staged is left.
TEST(InterruptedReplacement, NoKillAndNoOutageLeavesTheStoreWithoutAWholeRelease) {
    for (const auto &path : allPaths()) {
        SCOPED_TRACE(path.name);
        const OlderReleaseInStore store(path);
        ASSERT_TRUE(store.ready);
        const auto &[hub, folder, rename, newRelease, oldRelease, ready] = store;

        const auto recoversFrom = [&](const std::string &moment, ChildEnd end) {
            SCOPED_TRACE(moment);
            EXPECT_EQ(end, ChildEnd::killed) << testing::describe(end);
            // The runs that follow in the outage are killed too, each one step further into settling what
            // the last one left, until one ends (failing unless the new release is whole).
            for (int kill = 1; testing::runInChild(withHubGone(path.replace), rename, kill) == ChildEnd::killed; ++kill)
                ASSERT_LT(kill, 200) << "settling that never ends";
            const auto held = releaseFiles(folder);
            EXPECT_TRUE(held == oldRelease || held == newRelease) << "a whole release after an outage";
            expectNothingHidden(folder);
            if (path.load) {
                EXPECT_EQ(testing::runInChild(offline(path.load), rename), ChildEnd::succeeded) << "and it loads";
            }
            EXPECT_EQ(testing::runInChild(path.replace, rename), ChildEnd::succeeded);
            EXPECT_TRUE(releaseFiles(folder) == newRelease) << "the new release once the hub is back";
            expectNothingHidden(folder);
        };

        // Every rename of a replacement, and of one that puts the old release back in an outage.
        for (const bool outage : {false, true}) {
            const auto replace = outage ? withHubGone(path.replace) : path.replace;
            int renames = 0;
            for (int kill = 1;; ++kill) {
                placeRelease(folder, oldRelease);
                const ChildEnd end = testing::runInChild(replace, rename, kill);
                if (end != ChildEnd::killed) {
                    EXPECT_EQ(end, outage ? ChildEnd::failed : ChildEnd::succeeded) << testing::describe(end);
                    renames = kill - 1;
                    break;
                }
                recoversFrom(
                    std::string(outage ? "in an outage, " : "") + "killed before rename " + std::to_string(kill), end);
                ASSERT_LT(kill, 200) << "a replacement that never ends";
            }
            if (!outage) {
                EXPECT_GE(renames, 2) << "set aside or staged, then put in place";
            }
        }

        int pauses = 0;
        for (const auto &transfer : transfersToInterrupt(newRelease)) {
            placeRelease(folder, oldRelease);
            hub->pauseNextTransfer(transfer, newRelease.at(transfer).size() / 2);
            const ChildEnd end =
                testing::runKilledWhen([&] { return hub->waitForPauses(++pauses); }, path.replace, rename);
            hub->resumeTransfers();
            recoversFrom("killed while " + transfer + " downloads", end);
        }
    }
}

// Whether the process has the file open.
bool hasOpen(pid_t process, const fs::path &file) {
    const fs::path wanted = fs::weakly_canonical(file);
    std::error_code error;
    for (fs::directory_iterator descriptor("/proc/" + std::to_string(process) + "/fd", error), end;
         !error && descriptor != end; descriptor.increment(error)) {
        std::error_code unreadable;
        if (fs::read_symlink(descriptor->path(), unreadable) == wanted)
            return true;
    }
    return false;
}

// Waits for `event` (checked now and then), at most kPatience; false when it did not come.
bool waitFor(const std::function<bool()> &event) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (!event()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Two programs replace one release at once (the second starts while the first is in the middle of a
// transfer): one replacement at a time, the other waits and finds the release the first one made.
TEST(InterruptedReplacement, TwoReplacementsAtOnceBothEndWithTheNewReleaseWhole) {
    for (const auto &path : allPaths()) {
        SCOPED_TRACE(path.name);
        const OlderReleaseInStore store(path);
        ASSERT_TRUE(store.ready);
        const auto &[hub, folder, rename, newRelease, oldRelease, ready] = store;

        const std::string transfer = transfersToInterrupt(newRelease).front();
        hub->pauseNextTransfer(transfer, newRelease.at(transfer).size() / 2);
        testing::StoreChild first(path.replace, rename);
        ASSERT_TRUE(hub->waitForPauses(1));
        // The second one goes on while the first is paused: it waits for the folder's lock, or (were the
        // replacement not under it) asks the hub for the release as well.
        const std::size_t requests = hub->requestCount();
        testing::StoreChild second(path.replace, rename);
        EXPECT_TRUE(waitFor(
            [&] { return hasOpen(second.pid(), ModelStoreLock::lockFile(folder)) || hub->requestCount() > requests; }));
        hub->resumeTransfers();
        EXPECT_EQ(first.ended(), ChildEnd::succeeded);
        EXPECT_EQ(second.ended(), ChildEnd::succeeded);
        EXPECT_TRUE(releaseFiles(folder) == newRelease);
        expectNothingHidden(folder);
    }
}

} // namespace
} // namespace sonvale
