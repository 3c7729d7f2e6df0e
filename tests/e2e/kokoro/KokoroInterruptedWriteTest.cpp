/*
 * Checks that a store write killed partway leaves nothing lasting behind. A size cap in a child
 * process turns the write that passes it into SIGKILL, and expectKilledWritesSettled uses this to
 * interrupt each file of a Writer at several points, then lets an uncapped run finish the job. The
 * reference is what the same writer produced in its first clean run, so each writer must start
 * from an empty folder. A separate test plants leftover and look-alike names by hand and checks
 * which of them the next write removes.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "e2e/support/KokoroV3Hub.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/FileContents.hpp"
#include "support/FileSizeCap.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace sonvale {
namespace {
namespace kokoro_interrupted_write_test {

namespace fs = std::filesystem;
using testing::ChildEnd;
using Files = std::map<std::string, std::string>;

// Points of each file's write at which a run is killed: after 0, 1/6, …, 5/6 of its bytes.
constexpr std::size_t kKillPoints = 6;

// SIGKILL can't be caught, so no destructor or handler of the work gets to tidy up, as in a real
// crash. kill and getpid are both async-signal-safe and may be called from a handler.
void killedMidWrite(int) {
    ::kill(::getpid(), SIGKILL);
}

// Runs the work in a child killed with SIGKILL by its first write that takes a file past `bytes`: a
// program killed in the middle of writing that file.
ChildEnd runKilledAtByte(const std::function<void()> &work, std::size_t bytes) {
    // The cap and the handler are set inside the child, so the test's own writes stay unlimited.
    // The limit applies to each file's size, not to the total written: a cap of 0 stops the first
    // non-empty write to a file, and the system raises SIGXFSZ for it.
    return testing::runInChild([&] {
        const testing::FileSizeCap cap(bytes);
        std::signal(SIGXFSZ, killedMidWrite);
        work();
    });
}

// Each name comes with a leading space, and an empty result means no extra files. Missing files
// and changed contents are not reported here, so callers compare the whole maps as well.
std::string unexpectedFiles(const Files &held, const Files &published) {
    std::string names;
    for (const auto &[file, content] : held)
        if (!published.contains(file))
            names += " " + file;
    return names;
}

// One operation that writes the files below `folder` that are missing.
struct Writer {
    std::string what;
    fs::path folder;
    std::function<void()> work;
};

// Each file that the writer writes into an empty folder is removed and written again by a run killed at
// each point of its write. The other files stay whole meanwhile, and the next run leaves the folder as
// published: the file whole, nothing beside it.
void expectKilledWritesSettled(const Writer &writer) {
    SCOPED_TRACE(writer.what);
    ASSERT_EQ(testing::runInChild(writer.work), ChildEnd::succeeded);
    const Files published = testing::filesBelow(writer.folder);
    // With nothing published, the loops below would pass without checking anything. A failed
    // ASSERT leaves only this function, so the caller goes on to its next writer.
    ASSERT_FALSE(published.empty());
    for (const auto &[file, content] : published) {
        for (std::size_t point = 0; point < kKillPoints; ++point) {
            // Multiplying before dividing keeps the points spread: 100 bytes give 0, 16, 33, 50,
            // 66 and 83. The result is below the size of any non-empty file, so a full write has
            // to pass the cap. Very small files repeat points: 3 bytes give 0, 0, 1, 1, 2, 2.
            const std::size_t bytes = content.size() * point / kKillPoints;
            SCOPED_TRACE(file + " killed after " + std::to_string(bytes) + " of " + std::to_string(content.size()) +
                         " bytes");
            fs::remove(writer.folder / file);
            EXPECT_EQ(runKilledAtByte(writer.work, bytes), ChildEnd::killed);
            Files held = testing::filesBelow(writer.folder);
            for (const auto &[other, otherContent] : published)
                if (other != file) {
                    // operator[] adds an empty entry for a file that is gone, so a lost file fails
                    // the comparison instead of throwing. The map is read afresh before the final
                    // check, so such entries don't reach it.
                    EXPECT_TRUE(held[other] == otherContent) << other << " changed by a killed write";
                }
            EXPECT_EQ(testing::runInChild(writer.work), ChildEnd::succeeded);
            held = testing::filesBelow(writer.folder);
            EXPECT_EQ(unexpectedFiles(held, published), "") << "left after the next run";
            EXPECT_TRUE(held == published) << "the folder as published";
        }
    }
}

TEST(KokoroInterruptedWrite, KilledWritesOfLanguageFilesVoicesAndLexiconsAreSettledByTheNextWrite) {
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository,
                                  testing::StandInHub::Home::temporary);
    const fs::path mandarin =
        KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::mandarin, std::nullopt);
    const fs::path english = KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::english, std::nullopt);
    const fs::path shared = KokoroAneResourceDownloader::modelsRoot(std::nullopt) / Repo(Repo::kokoro).folderName();
    const std::vector<Writer> writers{
        {"Mandarin pinyin tables", mandarin / KokoroAneConstants::g2pSubdir,
         [&] { KokoroAneResourceDownloader::ensureMandarinG2P(mandarin); }},
        {"jieba HMM tables", mandarin / KokoroAneConstants::g2pSubdir,
         [&] {
             // Missing tables are reported by the return value, and throwing keeps such a run from
             // passing as a success.
             if (!KokoroAneResourceDownloader::ensureMandarinJiebaHmm(mandarin))
                 throw std::runtime_error("no jieba HMM tables");
         }},
        {"g2pW side files", mandarin / KokoroAneConstants::g2pwSubdir,
         [&] { KokoroAneResourceDownloader::ensureMandarinG2pw(mandarin); }},
        {"Mandarin voice pack", mandarin / "voices",
         [&] { KokoroAneResourceDownloader::ensureVoicePack("zf_002", mandarin, KokoroAneVariant::mandarin); }},
        {"English voice pack converted from JSON", english,
         [&] { KokoroAneResourceDownloader::ensureVoicePack("af_sky", english, KokoroAneVariant::english); }},
        {"French lexicon cache", shared,
         [] { KokoroAneResourceDownloader::ensureLexiconCache("fr_lexicon_cache.json"); }},
    };
    for (const Writer &writer : writers) {
        // The first two writers share a folder. Without clearing it, the pinyin tables would count
        // as published by the jieba writer, which would then be expected to restore them.
        fs::remove_all(writer.folder);
        expectKilledWritesSettled(writer);
    }
}

// Killed writes of earlier releases left name + ".partial-" + a UUID; the next write removes them too, and
// keeps files that only look alike.
TEST(KokoroInterruptedWrite, TheNextWriteRemovesWhatEarlierReleasesLeftAndKeepsLookAlikes) {
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository,
                                  testing::StandInHub::Home::temporary);
    const fs::path mandarin =
        KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::mandarin, std::nullopt);
    const fs::path folder = mandarin / KokoroAneConstants::g2pSubdir;
    const std::string table(KokoroAneConstants::g2pPinyinPhrasesFile);
    const auto ensure = [&] { KokoroAneResourceDownloader::ensureMandarinG2P(mandarin); };
    ASSERT_EQ(testing::runInChild(ensure), ChildEnd::succeeded);
    const Files published = testing::filesBelow(folder);
    // The table has to be missing for the next run to write it, and that write is what clears its
    // leftovers.
    fs::remove(folder / table);
    const std::vector<std::string> leftovers{table + ".partial-21C27394-341D-40D9-87B7-DC3466BB060A",
                                             "." + table + ".Ab12Cd"};
    // Each name misses the pattern in one way: no UUID after the marker, only a UUID's first
    // group, five characters at the end instead of six, and a different table's name without a
    // UUID.
    const std::vector<std::string> lookAlikes{table + ".partial-notes", table + ".partial-21C27394",
                                              "." + table + ".Ab12C", "pinyin_single.bin.partial-notes"};
    for (const std::string &name : leftovers)
        testing::writeFile(folder / name, "half");
    for (const std::string &name : lookAlikes)
        testing::writeFile(folder / name, "mine");

    ASSERT_EQ(testing::runInChild(ensure), ChildEnd::succeeded);
    Files expected = published;
    for (const std::string &name : lookAlikes)
        expected[name] = "mine";
    // Equality asks for three things at once: the removed table is back, the leftovers are gone
    // and the look-alikes still hold their own text. The message lists everything beyond the
    // published files, so look-alikes that were rightly kept appear in it too.
    EXPECT_TRUE(testing::filesBelow(folder) == expected)
        << "left:" << unexpectedFiles(testing::filesBelow(folder), published);
}

TEST(KokoroInterruptedWrite, KilledWritesOfAV3VoiceAreSettledByTheNextWrite) {
    const testing::KokoroV3Hub hub;
    const testing::TemporaryDirectory root;
    // The temporary root is new, so the voices folder needs no clearing first.
    expectKilledWritesSettled({"v3 Japanese voice", root.path() / "voices", [&] {
                                   KokoroAneV3Assets::ensureVoice("jf_alpha", KokoroAneVariant::japanese, root.path());
                               }});
}

} // namespace kokoro_interrupted_write_test
} // namespace
} // namespace sonvale
