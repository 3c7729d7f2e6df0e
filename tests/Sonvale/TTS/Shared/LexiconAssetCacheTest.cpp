/*
 * Tests a cache that reads a JSON lexicon from a folder, drops the tokens outside an allowed set
 * and hands out the result as snapshots. Tests write a file, call ensureLoaded and look at the
 * maps, the log or the error detail. What decides most outcomes is whether the loaded
 * case-sensitive map has entries: if it does, later calls skip the file, otherwise they read it
 * again. A failed read keeps the old state when the file is missing or has no lower-case words,
 * and empties it when the file is malformed.
 */
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/TTSError.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "j", "u" and "s" are left out on purpose of the filter checks, and "é" is in its composed form,
// which the canonical equivalence test needs.
const std::unordered_set<std::string> kAllowed{"h", "ə", "l", "ˈ", "o", "ʊ", "w", "ɝ", "d", "ɛ", "é"};

class LexiconAssetCacheTest : public ::testing::Test {
protected:
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // a load right after it sees the whole text. Opening it truncates, so a second call replaces
    // the earlier lexicon.
    void writeLexicon(const std::string &json) { std::ofstream(folder / LexiconAssetCache::fileName) << json; }

    // The processing-failed detail of the error ensureLoaded throws; fails the test when none is thrown.
    std::string failureOf(const std::unordered_set<std::string> &allowed = kAllowed) {
        try {
            cache.ensureLoaded(folder.path(), allowed);
        } catch (const TTSError &error) {
            EXPECT_EQ(error.kind(), TTSErrorCode::processingFailed);
            EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.detail());
            return error.detail();
        }
        // Reached only when nothing was thrown. ADD_FAILURE records the failure and goes on, which
        // a function returning a value needs, since the ASSERT macros return without one.
        ADD_FAILURE() << "ensureLoaded did not fail";
        return {};
    }

    // GoogleTest builds a new fixture for each test, so no test sees another's folder or cached
    // state.
    testing::TemporaryDirectory folder;
    LexiconAssetCache cache;
};

constexpr const char *kHelloWorld = R"({
    "lower": {"hello": ["h", "ə", "l", "ˈ", "o", "ʊ"], "world": ["w", "ɝ", "l", "d"]},
    "caseSensitive": {"US": ["j", "u", "ɛ", "s"]},
    "comment": "other members are ignored"
})";

TEST_F(LexiconAssetCacheTest, LoadsFilteredMapsAndLogsTheirSize) {
    writeLexicon(kHelloWorld);
    testing::LogCapture log;
    cache.ensureLoaded(folder.path(), kAllowed);

    EXPECT_TRUE(cache.isLoaded());
    const auto lexicons = cache.lexicons();
    EXPECT_EQ(lexicons->word.at("hello"), (Tokens{"h", "ə", "l", "ˈ", "o", "ʊ"}));
    EXPECT_EQ(lexicons->word.at("world"), (Tokens{"w", "ɝ", "l", "d"}));
    EXPECT_EQ(lexicons->caseSensitive.at("US"), (Tokens{"ɛ"})); // "j", "u" and "s" are not allowed
    // The count is that of the "lower" words, "hello" and "world"; "US" is not part of it.
    EXPECT_TRUE(log.contains("Loaded lexicon cache: 2 entries"));
    const auto entries = log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().category, "LexiconAssetCache");
    EXPECT_EQ(entries.back().level, AppLogger::Level::info);
}

TEST_F(LexiconAssetCacheTest, SecondCallDoesNotTouchTheFileOnceCaseSensitiveEntriesExist) {
    writeLexicon(kHelloWorld);
    cache.ensureLoaded(folder.path(), kAllowed);
    fs::remove(folder / LexiconAssetCache::fileName);
    // Reading again would throw for the missing file, and an empty token set would leave "hello"
    // without tokens, so its six tokens show that the first load still stands.
    cache.ensureLoaded(folder.path(), {}); // neither the missing file nor the new token set matter now
    EXPECT_EQ(cache.lexicons()->word.at("hello").size(), 6u);
}

// An empty case-sensitive map counts as loaded but does not stop the next read. Other tests here
// use such a lexicon when they need a second call to reach the file.
TEST_F(LexiconAssetCacheTest, EmptyCaseSensitivePartIsReadAgainOnEveryCall) {
    writeLexicon(R"({"lower": {"hello": ["h", "ə"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), kAllowed);
    EXPECT_TRUE(cache.isLoaded());
    writeLexicon(R"({"lower": {"world": ["w"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), kAllowed);
    const auto lexicons = cache.lexicons();
    // The second load replaces the word map; merging would have kept "hello".
    EXPECT_FALSE(lexicons->word.contains("hello"));
    EXPECT_EQ(lexicons->word.at("world"), (Tokens{"w"}));
}

TEST_F(LexiconAssetCacheTest, WordsWithNoAllowedTokenKeepAnEmptyList) {
    writeLexicon(kHelloWorld);
    cache.ensureLoaded(folder.path(), {"x"});
    const auto lexicons = cache.lexicons();
    EXPECT_TRUE(cache.isLoaded());
    // Filtering empties the lists but removes no word. The failure for a lexicon without entries
    // therefore depends on the words present, not on the tokens left to them.
    EXPECT_EQ(lexicons->word.size(), 2u);
    EXPECT_TRUE(lexicons->word.at("hello").empty());
    EXPECT_TRUE(lexicons->caseSensitive.at("US").empty());
}

TEST_F(LexiconAssetCacheTest, TokensAndWordsCompareByCanonicalEquivalence) {
    // The file spells "é" decomposed, in a token and in a word; the allowed set spells it composed.
    // Where both spellings of a word are present, the composed one wins whatever the file's order.
    writeLexicon(R"({"lower": {"cafe\u0301": ["e\u0301", "h"], "ole\u0301": ["ə"], "ol\u00E9": ["h"]},
                     "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), kAllowed);
    const auto lexicons = cache.lexicons();
    EXPECT_EQ(lexicons->word.at("caf\u00E9"), (Tokens{"\u00E9", "h"}));
    EXPECT_EQ(lexicons->word.at("ol\u00E9"), (Tokens{"h"}));
    // Three words in the file make two keys, because both spellings of "olé" fall together.
    EXPECT_EQ(lexicons->word.size(), 2u);
}

TEST_F(LexiconAssetCacheTest, MissingFileChangesNothing) {
    EXPECT_EQ(failureOf(), "Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_FALSE(cache.isLoaded());

    // The case-sensitive part has to be empty here: with an entry in it, the call after the
    // removal would return early and never notice that the file is gone.
    writeLexicon(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), kAllowed);
    fs::remove(folder / LexiconAssetCache::fileName);
    EXPECT_EQ(failureOf(), "Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_EQ(cache.lexicons()->word.at("hello"), (Tokens{"h"}));
}

TEST_F(LexiconAssetCacheTest, EmptyLowerPartFailsAndKeepsTheState) {
    writeLexicon(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), kAllowed);
    // "US" has an allowed token, yet the empty "lower" part alone makes the load fail, and "US"
    // must not slip into the kept state.
    writeLexicon(R"({"lower": {}, "caseSensitive": {"US": ["ɛ"]}})");
    EXPECT_EQ(failureOf(), "us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_EQ(cache.lexicons()->word.at("hello"), (Tokens{"h"}));
    EXPECT_TRUE(cache.lexicons()->caseSensitive.empty());
}

TEST_F(LexiconAssetCacheTest, UnreadableOrMalformedFilesEmptyTheCache) {
    const std::string loaded = R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})";
    struct Case {
        const char *label;
        std::string json;
        // A part of the detail that points to the fault, such as the member or word at which
        // decoding stopped.
        const char *reason;
    };
    const Case cases[] = {
        {"no caseSensitive member", R"({"lower": {"hello": ["h"]}})", "caseSensitive"},
        {"no lower member", R"({"caseSensitive": {}})", "lower"},
        {"lower is an array", R"({"lower": [], "caseSensitive": {}})", "lower"},
        {"token that is not text", R"({"lower": {"hello": ["h", 3]}, "caseSensitive": {}})", "hello"},
        {"word that is not an array", R"({"lower": {"hello": "h"}, "caseSensitive": {}})", "hello"},
        {"not JSON", "{\"lower\": ", ""},
        {"not an object", "[1, 2]", ""},
        {"empty file", "", ""},
    };
    for (const auto &c : cases) {
        // Each case starts from a good load, so that the emptied cache is the work of the bad
        // file. The good lexicon has no case-sensitive entries, or the bad file would not be read
        // at all.
        writeLexicon(loaded);
        cache.ensureLoaded(folder.path(), kAllowed);
        ASSERT_TRUE(cache.isLoaded());
        writeLexicon(c.json);
        const auto detail = failureOf();
        EXPECT_THAT(detail, StartsWith("Failed to load lexicon cache: ")) << c.label;
        EXPECT_THAT(detail, HasSubstr((folder / LexiconAssetCache::fileName).string())) << c.label;
        EXPECT_THAT(detail, HasSubstr(c.reason)) << c.label;
        EXPECT_FALSE(cache.isLoaded()) << c.label;
        EXPECT_TRUE(cache.lexicons()->word.empty()) << c.label;
    }

}

// The FIFO is fed a good lexicon: a reader that opens it at all is caught.
TEST_F(LexiconAssetCacheTest, ItemsThatAreNoRegularFileAreRefusedWithoutBeingRead) {
    // The size argument is 32 * 1048576 + 1 = 33554433. The callback ignores the path it gets,
    // because ensureLoaded finds the file by its fixed name in the folder, and returns the detail
    // for the helper to use.
    testing::expectHostileFilesRefused(
        folder.path(), LexiconAssetCache::fileName, (32ull << 20) + 1,
        [&](const fs::path &) {
            const auto detail = failureOf();
            EXPECT_THAT(detail, StartsWith("Failed to load lexicon cache: "));
            EXPECT_THAT(detail, HasSubstr((folder / LexiconAssetCache::fileName).string()));
            return detail;
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized},
        kHelloWorld);
}

TEST_F(LexiconAssetCacheTest, SnapshotsOutliveLaterLoads) {
    writeLexicon(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), kAllowed);
    // The snapshot must keep its own hold on the maps: the failed load below empties the cache,
    // and "hello" has to remain readable through it.
    const auto before = cache.lexicons();
    writeLexicon("not json");
    failureOf();
    EXPECT_EQ(before->word.at("hello"), (Tokens{"h"}));
}

// The lexicon has a case-sensitive entry, so whichever caller loads first leaves nothing for the
// other seven to do. With an empty part, each of them would read the file.
TEST_F(LexiconAssetCacheTest, ConcurrentCallersLoadOnce) {
    writeLexicon(kHelloWorld);
    testing::LogCapture log;
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] { cache.ensureLoaded(folder.path(), kAllowed); });
    // Destroying a jthread joins it, so all eight calls have finished before the log is counted.
    callers.clear();
    int loads = 0;
    for (const auto &message : log.messages())
        loads += message.starts_with("Loaded lexicon cache: ");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(cache.lexicons()->word.size(), 2u);
}

TEST(LexiconCachePayload, EncodesWithTheKeysItDecodes) {
    LexiconAssetCache::CachePayload payload{{{"hello", {"h", "ə"}}}, {{"US", {"ɛ"}}}};
    const auto json = payload.encoded();
    EXPECT_THAT(json, HasSubstr("\"lower\""));
    EXPECT_THAT(json, HasSubstr("\"caseSensitive\""));
    // Decoding takes no allowed set, so the tokens come back unfiltered and the maps can be
    // compared whole.
    const auto decoded = LexiconAssetCache::CachePayload::decoded(json);
    EXPECT_EQ(decoded.lower, payload.lower);
    EXPECT_EQ(decoded.caseSensitive, payload.caseSensitive);
}

} // namespace
} // namespace sonvale
