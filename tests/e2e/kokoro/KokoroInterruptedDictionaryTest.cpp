/*
 * Checks that replacing a rejected dictionary file survives being killed partway. One clean child
 * run fills the folder, and its contents are the reference for later comparisons. Each file in
 * turn is emptied, and its replacement is killed before its first rename, its second and so on
 * until a run gets through, then once more halfway through the download. After each kill, the
 * settles lambda runs the store without a hub, then with it. Store work runs in child processes,
 * so a kill ends the child and not the test.
 */
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/FileContents.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sonvale {
namespace {
namespace kokoro_interrupted_dictionary_test {

namespace fs = std::filesystem;
using testing::ChildEnd;
using Dictionary = std::map<std::string, std::string>;

// Clears the folder first, so nothing a killed run left there reaches the next round.
void placeDictionary(const fs::path &folder, const Dictionary &files) {
    fs::remove_all(folder);
    for (const auto &[name, content] : files)
        testing::writeFile(folder / name, content);
}

std::function<void()> withHubGone(const std::function<void()> &work) {
    // The URL changes only when the returned function runs, here inside a child, so the test's own
    // registry still points at the hub for later runs.
    return [work] {
        ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
        work();
    };
}

// A rejected dictionary file is replaced by a run killed at each of its renames (the new copy's, and any
// of settling) and in the middle of its transfer. The next run, even with the hub gone and itself killed at each step, leaves nothing beside the
// dictionary and keeps a new copy that was already in; the one after it, with the hub back, ends with the
// published dictionary alone.
TEST(KokoroInterruptedDictionary, AKilledReplacementIsSettledByTheNextRunAndLosesNothing) {
    testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository, testing::StandInHub::Home::temporary);
    const fs::path language =
        KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, std::nullopt);
    const fs::path folder = language / KokoroAneConstants::g2pSubdir;
    const auto ensure = [language] { KokoroAneResourceDownloader::ensureJapaneseG2P(language); };
    ASSERT_EQ(testing::runInChild(ensure), ChildEnd::succeeded);
    const Dictionary published = testing::filesBelow(folder);
    ASSERT_EQ(published.size(), KokoroAneConstants::japaneseG2PFiles().size());

    int pauses = 0;
    for (const std::string &name : KokoroAneConstants::japaneseG2PFiles()) {
        SCOPED_TRACE(name);
        Dictionary rejected = published;
        rejected[name] = "";

        const auto settles = [&](const std::string &moment, ChildEnd end) {
            SCOPED_TRACE(moment);
            EXPECT_EQ(end, ChildEnd::killed) << testing::describe(end);
            // Read before the settling runs, which may change the folder. Through operator[] a
            // missing file reads as empty, so it counts as no new copy.
            const bool newCopyWasIn = testing::filesBelow(folder)[name] == published.at(name);
            // Ends with the first run that is not killed. Whether that run succeeded is left open,
            // since it may need a download the absent hub can't give.
            for (int kill = 1; testing::runInChild(withHubGone(ensure), {}, kill) == ChildEnd::killed; ++kill)
                ASSERT_LT(kill, 50) << "settling that never ends";
            auto held = testing::filesBelow(folder);
            for (const auto &[file, content] : held) {
                const auto known = published.find(file);
                if (known == published.end())
                    ADD_FAILURE() << "left beside the dictionary after an outage: " << file;
                else
                    EXPECT_TRUE(content == known->second || content == rejected.at(file)) << file;
            }
            if (newCopyWasIn) {
                EXPECT_TRUE(held[name] == published.at(name)) << "the new copy stays";
            }
            EXPECT_EQ(testing::runInChild(ensure), ChildEnd::succeeded);
            EXPECT_TRUE(testing::filesBelow(folder) == published) << "the published dictionary alone";
        };

        int renames = 0;
        for (int kill = 1;; ++kill) {
            placeDictionary(folder, rejected);
            const ChildEnd end = testing::runInChild(ensure, {}, kill);
            if (end != ChildEnd::killed) {
                EXPECT_EQ(end, ChildEnd::succeeded) << testing::describe(end);
                // The run that got through passed all its renames: ending at kill 2 means there
                // was 1.
                renames = kill - 1;
                break;
            }
            settles("killed before rename " + std::to_string(kill), end);
            ASSERT_LT(kill, 50) << "a replacement that never ends";
        }
        EXPECT_GE(renames, 1) << "the new copy comes into its place by a rename";

        // The last run above left the published dictionary, so the emptied file is put back.
        placeDictionary(folder, rejected);
        const std::string path = "ANE-ja/assets/" + name;
        // Half of 2 or more bytes is at least 1 and less than the whole, so the pause falls inside
        // the transfer: 5 bytes give 2.
        ASSERT_GE(published.at(name).size(), 2U);
        hub.pauseNextTransfer(path, published.at(name).size() / 2);
        const ChildEnd end = testing::runKilledWhen([&] { return hub.waitForPauses(++pauses); }, ensure);
        // Comes before settles, whose last run downloads from this same hub.
        hub.resumeTransfers();
        const Dictionary held = testing::filesBelow(folder);
        EXPECT_TRUE(held.count(name) == 1 && held.at(name) == rejected.at(name))
            << "killed while the rejected copy stays in its place";
        settles("killed while " + path + " downloads", end);
    }
}

} // namespace kokoro_interrupted_dictionary_test
} // namespace
} // namespace sonvale
