/*
 * Checks the user's word list, which maps a word to pinyin or bopomofo tokens: reading it from
 * text or a file, building it from token texts, finding the longest word at a position, and
 * merging two lists. Expected failures go through failureOf, which turns a thrown KokoroAneError
 * into the part of its message after the shared prefix, so one table can hold both messages and
 * the "(no error)" of inputs that must pass. Expected tokens are built with the Token factories
 * and compared by value. Tests that need files write them to a TemporaryDirectory of their own.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"

#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace sonvale;
namespace fixtures = sonvale::testing;
using Token = MandarinCustomLexicon::Token;
using Texts = MandarinCustomLexicon::TokenTexts;
using Syllable = MandarinPinyinNormalizer::Syllable;

namespace {

// failureOf cuts off as many bytes as this holds, so it must match the wording of the thrown
// message exactly.
const std::string messagePrefix = "KokoroAne input processing failed: MandarinCustomLexicon: ";

// The lexicon's message without the engine's prefix, or "(no error)".
std::string failureOf(const std::function<void()> &build) {
    // Only KokoroAneError is caught; an exception of another type leaves the helper and fails the
    // test.
    try {
        build();
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
        const std::string what = error.what();
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with check.
        EXPECT_EQ(what.rfind(messagePrefix, 0), 0u) << what;
        // The minimum keeps substr in range: a message shorter than the prefix gives an empty
        // string instead of throwing std::out_of_range.
        return what.substr(std::min(what.size(), messagePrefix.size()));
    }
    return "(no error)";
}

// One string per character, the form longestMatch takes, so its positions and lengths count
// characters and not bytes.
std::vector<std::string> chars(std::initializer_list<const char *> list) {
    return {list.begin(), list.end()};
}

} // namespace

TEST(MandarinCustomLexicon, ParsesEntriesOfPinyinAndBopomofoTokens) {
    // The comment and the empty line give no entry, the white space around 长沙 is dropped, and the
    // last line counts without a line feed.
    const MandarinCustomLexicon lexicon = MandarinCustomLexicon::parse("# place names\n"
                                                                       "重庆 chong2 qing4\n"
                                                                       "\n"
                                                                       "  长沙\t@ㄔㄤ2ㄕㄚ1  \n"
                                                                       "女 Nü3\n"
                                                                       "行长 hang2 zhang3");
    EXPECT_EQ(lexicon.count(), 4u);
    // Counted in characters: 重庆 is 2, though it takes six bytes in UTF-8.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("重庆"),
              (std::vector<Token>{Token::syllable(Syllable{"chong", 2}), Token::syllable(Syllable{"qing", 4})}));
    // All that follows the "@" stays one token, even where it spells two syllables.
    EXPECT_EQ(lexicon.entries().at("长沙"), (std::vector<Token>{Token::bopomofo("ㄔㄤ2ㄕㄚ1")}));
    // The capital is lowered and ü becomes v, the spelling that a Syllable holds.
    EXPECT_EQ(lexicon.entries().at("女"), (std::vector<Token>{Token::syllable(Syllable{"nv", 3})}));
    EXPECT_NE(Token::bopomofo("ㄋㄧ3"), Token::syllable(Syllable{"ni", 3}));

    const MandarinCustomLexicon empty = MandarinCustomLexicon::parse("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.maxKeyCharCount(), 0);
    EXPECT_EQ(empty, MandarinCustomLexicon::empty());
    EXPECT_TRUE(MandarinCustomLexicon::parse("# only a comment\n\n   \n").isEmpty());
}

TEST(MandarinCustomLexicon, FileFaultsGiveTheirMessages) {
    struct Case {
        std::string text, message;
    };
    for (const auto &[text, message] : {
             Case{"重庆\n", "line 1 has no tokens: '重庆'"},
             {"# one\n# two\n  重庆  \n", "line 3 has no tokens: '重庆'"},
             {"重庆 chong2 qing4\n重庆 zhong4 qing4\n", "duplicate word '重庆' on line 2"},
             {"字 zi\n", "'字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
             {"字 zi0\n", "'字' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
             {"嗯 ng2\n", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
             {"你 @\n", "'你' has a bare '@' token"},
             {"你 @ni3\n", "'你' bopomofo token contains char 'n' that is not in the v1.1-zh vocab"},
             {"你 @ㄋㄧ3x\n", "'你' bopomofo token contains char 'x' that is not in the v1.1-zh vocab"},
             // The first bad line in the file is the one reported.
             {"甲 zi\n乙 ng2\n", "'甲' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
         })
        EXPECT_EQ(failureOf([&] { MandarinCustomLexicon::parse(text); }), message) << text;
}

TEST(MandarinCustomLexicon, AcceptsValidTokensAtTheirLimits) {
    // The limits are a capital initial, ü in a pinyin token, and punctuation or Chinese characters
    // inside a bopomofo token.
    for (const char *text : {"字 Zi4", "女 nü3", "你 @ㄋㄧ3", "句 @ㄐ云4,“”…", "中 @中1"})
        EXPECT_EQ(failureOf([&] { MandarinCustomLexicon::parse(text); }), "(no error)") << text;
}

TEST(MandarinCustomLexicon, TokenTextConstructorChecksWordsAndTokens) {
    struct Case {
        MandarinCustomLexicon::TokenTexts entries;
        std::string message;
    };
    // Entries given as token texts have no line to cite, so the messages name the word alone.
    for (const auto &[entries, message] : {
             Case{{{"", {"ni3"}}}, "empty word"},
             {{{"你", {}}}, "'你' has no tokens"},
             {{{"你", {""}}}, "'你' has an empty token"},
             {{{"你", {"ni3", "@ㄋ?"}}}, "(no error)"},
         })
        EXPECT_EQ(failureOf([&] { MandarinCustomLexicon{entries}; }), message);
}

TEST(MandarinCustomLexicon, CrLfFileReadsLikeItsLfTwin) {
    const std::string lf = "# names\n\n重庆 chong2 qing4\n长沙 chang2 sha1\n";
    // Every line feed gains a carriage return, so the comment, the empty line and both entries are
    // all read with the longer ending.
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(MandarinCustomLexicon::parse(crlf), MandarinCustomLexicon::parse(lf));
    EXPECT_EQ(MandarinCustomLexicon::parse(crlf).count(), 2u);
    // Only one carriage return before a line feed is removed.
    EXPECT_EQ(MandarinCustomLexicon::parse("重庆 chong2 qing4\r\r\n").count(), 1u);
}

TEST(MandarinCustomLexicon, LoadReadsUtf8Files) {
    fixtures::TemporaryDirectory folder;
    fixtures::writeFile(folder / "lexicon.txt", "长沙 chang2 sha1\n");
    EXPECT_EQ(MandarinCustomLexicon::load(folder / "lexicon.txt").count(), 1u);
    // In UTF-8 the byte E9 opens a three-byte sequence, and the space after it cannot continue
    // one, so the file is invalid. The space also ends the hex escape in the literal.
    fixtures::writeFile(folder / "latin1.txt", "caf\xe9 ka1\n");
    EXPECT_EQ(failureOf([&] { MandarinCustomLexicon::load(folder / "latin1.txt"); }),
              "file is not valid UTF-8 at " + (folder / "latin1.txt").string());
    EXPECT_THROW(MandarinCustomLexicon::load(folder / "missing.txt"), KokoroAneError);
}

// A user's word list is read within a bound fit for one; a line far longer than any entry is refused
// before it is split, quoting only its start.
TEST(MandarinCustomLexicon, LoadRefusesHostileFilesAndOverlongLinesWithinBounds) {
    fixtures::TemporaryDirectory folder;
    // The size is 4 MiB plus one byte, just past the bound; one-line.txt below stays within it.
    fixtures::expectHostileFilesRefused(
        folder.path(), "lexicon.txt", (4ull << 20) + 1,
        [](const std::filesystem::path &file) {
            try {
                MandarinCustomLexicon::load(file);
            } catch (const KokoroAneError &error) {
                return std::string(error.what());
            }
            return std::string("no failure");
        },
        {fixtures::HostileFile::fifo, fixtures::HostileFile::devZeroLink, fixtures::HostileFile::folder,
         fixtures::HostileFile::oversized});

    std::string oneLine;
    // 字 takes three bytes, so the loop stops at 4194303, one byte under 4 MiB. The file thus
    // passes the size bound and is refused for the length of its line.
    while (oneLine.size() + 3 <= (4u << 20))
        oneLine += "字";
    fixtures::writeFile(folder / "one-line.txt", oneLine);
    const std::string message = failureOf([&] { MandarinCustomLexicon::load(folder / "one-line.txt"); });
    EXPECT_EQ(message.rfind("line 1 is longer than 4096 bytes: '字字", 0), 0u) << message.substr(0, 200);
    // The text before the quote is 35 bytes, so with 120 quoted bytes the message stays well under
    // 200.
    EXPECT_LT(message.size(), 200u) << "the line is quoted up to 120 bytes";
    EXPECT_EQ(MandarinCustomLexicon::parse("长沙 chang2 sha1\n" + std::string(4000, ' ') + "\n").count(), 1u)
        << "a line within the bound is read";
}

TEST(MandarinCustomLexicon, LongestMatchPrefersTheLongestWord) {
    // The words overlap on purpose: 长 and 长沙 both match at 0, where the longer must win, and 沙市
    // starts inside 长沙.
    const MandarinCustomLexicon lexicon(
        Texts{{"长", {"zhang3"}}, {"长沙", {"chang2", "sha1"}}, {"沙市", {"sha1", "shi4"}}});
    const auto city = chars({"长", "沙", "市"});
    const auto atStart = lexicon.longestMatch(city, 0);
    ASSERT_TRUE(atStart);
    EXPECT_EQ(atStart->length, 2);
    EXPECT_EQ(atStart->tokens.front(), Token::syllable(Syllable{"chang", 2}));
    EXPECT_EQ(lexicon.longestMatch(city, 1)->length, 2);
    EXPECT_FALSE(lexicon.longestMatch(city, 2));
    // A start equal to the number of characters is allowed and finds nothing.
    EXPECT_FALSE(lexicon.longestMatch(city, 3));
    // The longest key has two characters but only one is left here, so the search has to stop at
    // the end of the text.
    EXPECT_EQ(lexicon.longestMatch(chars({"长"}), 0)->length, 1);
    EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(city, 0));
    // A word written decomposed is found by its composed characters.
    const MandarinCustomLexicon accented(Texts{{"e\u0301", {"e2"}}});
    EXPECT_EQ(accented.longestMatch(chars({"\u00e9"}), 0)->length, 1);
}

TEST(MandarinCustomLexicon, MergedLetsTheOtherLexiconWin) {
    const MandarinCustomLexicon mine(Texts{{"重庆", {"zhong4", "qing4"}}, {"长", {"zhang3"}}});
    const MandarinCustomLexicon theirs(
        Texts{{"重庆", {"chong2", "qing4"}}, {"中华人民", {"zhong1", "hua2", "ren2", "min2"}}});
    // Two words on each side with 重庆 in common make three, and the longest key grows from 2 to the
    // 4 of 中华人民. The argument's tokens replace those of the object it is called on, so swapping
    // the two swaps the reading of 重庆.
    const MandarinCustomLexicon merged = mine.merged(theirs);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.entries().at("重庆").front(), Token::syllable(Syllable{"chong", 2}));
    EXPECT_EQ(merged.maxKeyCharCount(), 4);
    EXPECT_EQ(theirs.merged(mine).entries().at("重庆").front(), Token::syllable(Syllable{"zhong", 4}));
    EXPECT_EQ(mine.merged(MandarinCustomLexicon::empty()), mine);
}
