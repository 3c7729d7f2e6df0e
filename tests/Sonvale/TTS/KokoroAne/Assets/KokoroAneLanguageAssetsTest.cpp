/*
 * Checks how the downloader completes the Mandarin and Japanese language folders from a local test
 * hub. A test plants or deletes files in a folder, calls one of the ensure methods, and then
 * compares what the hub was asked for, what lies on disk and what was logged. Mandarin tables pass
 * as soon as they exist, while Japanese dictionary files are also checked for content. Failures of
 * required files are thrown; the optional Mandarin parts return no folder and log why.
 */
#include "KokoroHubFixture.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "support/FileContents.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {
namespace kokoro_ane_language_assets_test {

namespace fs = std::filesystem;
using Downloader = KokoroAneResourceDownloader;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Level = AppLogger::Level;

constexpr const char *kCategory = "KokoroAneResourceDownloader";

// Creates the parent folders, so a file can be planted before any download has made them. An
// existing file is cut to the new text, so "" leaves an empty file rather than none.
void writeText(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class KokoroAneLanguageAssets : public testing::KokoroHubTest {
protected:
    // Looks at the requests and not at the disk, so a file that was tried shows up even when
    // nothing was stored.
    bool asked(const std::string &fileName) const {
        for (const auto &request : hub.requests())
            if (request.path().ends_with(fileName))
                return true;
        return false;
    }
    const std::string repo = KokoroAneConstants::g2pRemoteRepo();
    const fs::path mandarin = languageFolder("ANE-zh");
};

TEST_F(KokoroAneLanguageAssets, PinyinTablesAreFetchedIntoG2pAndPresenceIsEnough) {
    writeText(mandarin / "g2p" / "pinyin_single.bin", ""); // left to its reader
    // One table is there and one is missing, so a single call shows both the skip and the fetch.
    EXPECT_EQ(Downloader::ensureMandarinG2P(mandarin), mandarin / "g2p");
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("ANE-zh/assets/pinyin_phrases.bin"));
    EXPECT_EQ(testing::readFile(mandarin / "g2p" / "pinyin_phrases.bin"),
              testing::publishedKokoro().files.at("ANE-zh/assets/pinyin_phrases.bin"));
    // Still empty: its presence was enough, and the call neither replaced nor rejected it.
    EXPECT_EQ(testing::readFile(mandarin / "g2p" / "pinyin_single.bin"), std::string());
    EXPECT_THAT(messages(kCategory, Level::info),
                ElementsAre("Downloading Mandarin G2P asset 'pinyin_phrases.bin' from " + repo + "/ANE-zh/assets/...",
                            "Cached pinyin_phrases.bin (0 KB)"));

    // With the table gone from both hub and disk, the call throws. The pinyin tables are required,
    // unlike the segmentation tables and the polyphone model below.
    hub.remove("ANE-zh/assets/pinyin_single.bin");
    fs::remove(mandarin / "g2p" / "pinyin_single.bin");
    EXPECT_ANY_THROW(Downloader::ensureMandarinG2P(mandarin));
}

// The tables are of use only as a set, so one that cannot be fetched ends the call with no folder
// instead of an exception.
TEST_F(KokoroAneLanguageAssets, JiebaTablesStopAtTheFirstUnreachableFile) {
    writeText(mandarin / "g2p" / "jieba_hmm_start.bin", "start");
    hub.remove("ANE-zh/assets/jieba_hmm_trans.bin");
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), std::nullopt);
    // The table already on disk survives the failed call and was not asked for again.
    EXPECT_EQ(testing::readFile(mandarin / "g2p" / "jieba_hmm_start.bin"), std::string("start"));
    EXPECT_FALSE(asked("jieba_hmm_start.bin"));
    // The emit table comes after the one that failed, so it is never requested.
    EXPECT_FALSE(asked("jieba_hmm_emit.bin"));
    const auto warnings = messages(kCategory, Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], ::testing::StartsWith("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable ("));
    EXPECT_THAT(warnings[0], ::testing::EndsWith("); HMM segmentation disabled."));

    hub.add("ANE-zh/assets/jieba_hmm_trans.bin",
            testing::publishedKokoro().files.at("ANE-zh/assets/jieba_hmm_trans.bin"));
    // The failure is not remembered: with the table back on the hub, the same call fetches it and
    // goes on to the emit table.
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), mandarin / "g2p");
    EXPECT_TRUE(fs::exists(mandarin / "g2p" / "jieba_hmm_emit.bin"));
}

TEST_F(KokoroAneLanguageAssets, PolyphoneSideFilesNeedTheCompiledModel) {
    // Both text files exist, so the missing compiled model is the sole reason for the refusal. The
    // call does not try to download that model, hence no requests.
    writeText(mandarin / "g2pw" / "vocab.txt", "");
    writeText(mandarin / "g2pw" / "POLYPHONIC_CHARS.txt", "");
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), std::nullopt);
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("g2pW CoreML bundle missing at " + (mandarin / "g2pw" / "g2pw.mlmodelc").string() +
                              " \u2014 Mandarin G2P will run dict-only"));

    // Clears the planted empty files so that the seeded folder starts afresh.
    fs::remove_all(mandarin);
    const fs::path seeded = seedLanguageFolder("ANE-zh");
    fs::remove(seeded / "g2pw" / "vocab.txt");
    fs::remove(seeded / "g2pw" / "POLYPHONIC_CHARS.txt");
    // Drops what was recorded so far, so the list compared below belongs to the next call alone.
    forgetRequests();
    EXPECT_EQ(Downloader::ensureMandarinG2pw(seeded), seeded / "g2pw");
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("ANE-zh/g2pw/vocab.txt", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt"));

    // The model is present this time but a text file cannot be had. That also gives no folder, and
    // it is logged as information and not as a warning.
    fs::remove(seeded / "g2pw" / "vocab.txt");
    hub.remove("ANE-zh/g2pw/vocab.txt");
    logs.clear();
    EXPECT_EQ(Downloader::ensureMandarinG2pw(seeded), std::nullopt);
    const auto lines = messages(kCategory, Level::info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("g2pW asset 'vocab.txt' unavailable ("));
    EXPECT_THAT(lines[0], ::testing::EndsWith(") \u2014 Mandarin G2P will run dict-only"));
}

TEST_F(KokoroAneLanguageAssets, JapaneseDictionaryIsCheckedAndARejectedFileFetchedAgain) {
    const fs::path japanese = languageFolder("ANE-ja");
    EXPECT_EQ(Downloader::ensureJapaneseG2P(japanese), japanese / "g2p");
    // `ElementsAre` fixes the order too: the files are fetched one after another in this sequence.
    EXPECT_THAT(hub.fetchedFiles(),
                ElementsAre("ANE-ja/assets/sys.dic", "ANE-ja/assets/unk.dic", "ANE-ja/assets/char.bin",
                            "ANE-ja/assets/matrix.bin", "ANE-ja/assets/ja_words.txt"));
    EXPECT_TRUE(logs.contains("Downloading Japanese G2P asset 'sys.dic' from " + repo + "/ANE-ja/assets/..."));

    // An empty file fails the content check here, although an empty Mandarin table was accepted
    // above.
    writeText(japanese / "g2p" / "ja_words.txt", "");
    forgetRequests();
    logs.clear();
    EXPECT_EQ(Downloader::ensureJapaneseG2P(japanese), japanese / "g2p");
    // Only the rejected file is fetched; the four good ones stay as they are.
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("ANE-ja/assets/ja_words.txt"));
    EXPECT_EQ(testing::readFile(japanese / "g2p" / "ja_words.txt"),
              testing::publishedKokoro().files.at("ANE-ja/assets/ja_words.txt"));
    const auto warnings = messages(kCategory, Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], ::testing::StartsWith("Cached Japanese G2P asset 'ja_words.txt' rejected ("));
    EXPECT_THAT(warnings[0], ::testing::EndsWith("); re-downloading"));

    forgetRequests();
    // The replacement passes the check, so a further call has nothing to ask the hub for.
    Downloader::ensureJapaneseG2P(japanese);
    EXPECT_THAT(hub.fetchedFiles(), IsEmpty());
}

// A rejected file stays until its replacement is in: with the hub refusing it, out of reach or offline, the
// call fails naming the file and saying what is wrong with it, and the dictionary is as it was, nothing
// beside it; once the hub answers, the new copy replaces it.
TEST_F(KokoroAneLanguageAssets, JapaneseDictionaryKeepsARejectedFileThroughAnOutage) {
    const fs::path japanese = languageFolder("ANE-ja");
    Downloader::ensureJapaneseG2P(japanese);
    const fs::path words = japanese / "g2p" / "ja_words.txt";
    writeText(words, "");
    // Taken after the bad file is planted, so any temporary or set-aside file left by a failed
    // attempt would make the later comparison differ.
    const auto before = testing::entryNames(japanese / "g2p");
    // Read from the published set because the first outage removes the file from the hub.
    const std::string published = testing::publishedKokoro().files.at("ANE-ja/assets/ja_words.txt");

    const std::vector<std::pair<const char *, std::function<void()>>> outages{
        {"the hub refuses it", [&] { hub.remove("ANE-ja/assets/ja_words.txt"); }},
        {"the hub is gone",
         [&] { ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort())); }},
        {"offline mode", [&] { HFClient::setOfflineMode(true); }},
    };
    for (const auto &[outage, begin] : outages) {
        SCOPED_TRACE(outage);
        begin();
        try {
            Downloader::ensureJapaneseG2P(japanese);
            ADD_FAILURE() << "a rejected file was kept as whole";
        } catch (const std::exception &error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith("Failed to load " + words.string() + ": "));
            // The message has to carry the reason the cached file was rejected, not just the
            // failed download.
            EXPECT_THAT(error.what(), ::testing::HasSubstr("ja_words.txt is empty"));
        }
        EXPECT_EQ(testing::readFile(words), std::string());
        EXPECT_EQ(testing::entryNames(japanese / "g2p"), before);
        // Undoes the second and third outage for the next round. The removal from the first one
        // lasts through the whole loop, until the file is added again below.
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
    }

    hub.add("ANE-ja/assets/ja_words.txt", published);
    EXPECT_EQ(Downloader::ensureJapaneseG2P(japanese), japanese / "g2p");
    EXPECT_EQ(testing::readFile(words), published);
    EXPECT_EQ(testing::entryNames(japanese / "g2p"), before);
}

// A whole dictionary is read without the store's lock, which writes its lock file; what a killed
// replacement left is settled under it: a whole copy waiting aside comes back in place of a missing
// file, a rejected one goes once its replacement is in, and part-fetched files go.
TEST_F(KokoroAneLanguageAssets, JapaneseDictionarySettlesWhatAKilledRunLeftAndIsReadWithoutTheLock) {
    const fs::path japanese = languageFolder("ANE-ja");
    const fs::path g2p = japanese / "g2p";
    // The lock lies beside the language folder, not in it, so it never appears among the
    // dictionary's own entries.
    const fs::path lockFile = japanese.parent_path() / "ANE-ja.lock";
    Downloader::ensureJapaneseG2P(japanese);
    const auto published = [](const std::string &name) {
        return testing::publishedKokoro().files.at("ANE-ja/assets/" + name);
    };
    // The first download left a lock file behind; with it deleted, its return would reveal that a
    // call had taken the lock.
    fs::remove(lockFile);
    forgetRequests();
    EXPECT_EQ(Downloader::ensureJapaneseG2P(japanese), g2p);
    EXPECT_FALSE(fs::exists(lockFile)) << "nothing written for a whole dictionary";

    // Sets up a run killed halfway: the whole "sys.dic" waits under its set-aside name, with a
    // part-fetched copy next to it. For "ja_words.txt" the good file is already in place and the
    // rejected one was not yet cleared.
    fs::rename(g2p / "sys.dic", g2p / ".sys.dic.set-aside");
    writeText(g2p / ".sys.dic.Ab12Cd", "part");
    writeText(g2p / ".ja_words.txt.set-aside", "");
    writeText(g2p / ".ja_words.txt.x9Y8z7", "part");
    EXPECT_EQ(Downloader::ensureJapaneseG2P(japanese), g2p);
    // Nothing is fetched, because the missing "sys.dic" is restored from the copy that was set
    // aside.
    EXPECT_THAT(hub.fetchedFiles(), IsEmpty());
    EXPECT_THAT(testing::entryNames(g2p), ElementsAre("char.bin", "ja_words.txt", "matrix.bin", "sys.dic", "unk.dic"));
    EXPECT_EQ(testing::readFile(g2p / "sys.dic"), published("sys.dic"));
    EXPECT_EQ(testing::readFile(g2p / "ja_words.txt"), published("ja_words.txt"));
    // This time there was something to settle, so the lock was taken and its file is back.
    EXPECT_TRUE(fs::exists(lockFile));
}

} // namespace kokoro_ane_language_assets_test
} // namespace
} // namespace sonvale
