/*
 * Checks the Japanese entry point that ties together the dictionary files, the word list and the
 * phoneme conversion. Each fixture test gets its own folder with a complete dictionary, damages
 * one file if needed, and then constructs JapaneseG2P. Bad files must fail at construction, while
 * blank or unspeakable text fails at the call with a different error kind.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/RegularFile.hpp"

#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/JapaneseDictionaryFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace sonvale;
using namespace sonvale::testing;

namespace {

// Other exception types are not caught and fail the test through the framework.
std::string inputFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
        return error.description();
    }
    return "(no error)";
}

class JapaneseG2PTest : public ::testing::Test {
protected:
    void SetUp() override { japaneseFixtureDictionary().write(folder.path()); }
    TemporaryDirectory folder;
};

} // namespace

TEST_F(JapaneseG2PTest, ConvertsAKanjiAndKanaSentence) {
    JapaneseG2P g2p(folder.path());
    EXPECT_EQ(g2p.phonemize("\n 私は日本語を話します。\r\n"), "βataɕi βa ɲihoŋɡo o hanaɕi masɨ.");
    EXPECT_EQ(g2p.phonemize("東京の学校"), "toːkʲoː no ɡaʔkoː");
    // Asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(g2p.tokens("日本語").size(), 1u);
    EXPECT_EQ(g2p.tokens("日本語")[0].pron, "ニホンゴ");
    EXPECT_EQ(g2p.dictionaryWords().entries(), (std::unordered_set<std::string>{"日本語", "東京"}));
}

TEST_F(JapaneseG2PTest, BlankTextAndTextWithoutPhonemesFail) {
    JapaneseG2P g2p(folder.path());
    // The ideographic space U+3000 counts as blank too.
    EXPECT_EQ(inputFailure([&] { g2p.phonemize(" \r\n\u3000\t"); }),
              KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.").description());
    // The message quotes the text as it was given, with its outer blank and line break.
    EXPECT_EQ(inputFailure([&] { g2p.phonemize(" 猫\n"); }),
              KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for ' 猫\n'.").description());
}

TEST(JapaneseG2PWordList, EveryLineBreakSplitsAndBlanksAreTrimmed) {
    const auto plain = JapaneseG2P::parseWordList("日本語\n東京\nきゃく\n");
    EXPECT_EQ(plain.entries(), (std::unordered_set<std::string>{"日本語", "東京", "きゃく"}));
    // The length is counted in UTF-8 bytes: three characters of three bytes each make 9.
    EXPECT_EQ(plain.longestEntry(), 9u);
    for (const char *text : {"日本語\r\n\r\n 東京\u3000\r\n\tきゃく\r\n", "日本語\u2028東京\u0085きゃく",
                             "\v日本語\f東京\r\rきゃく\u2029日本語", "東京\n東京\nきゃく\n日本語"})
        EXPECT_EQ(JapaneseG2P::parseWordList(text).entries(), plain.entries()) << text;
    EXPECT_TRUE(JapaneseG2P::parseWordList("\n \r\n").entries().empty());
}

TEST_F(JapaneseG2PTest, TheWordListMustBeReadableTextThatListsWords) {
    std::filesystem::remove(folder / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{folder.path()}, ::platform::FileReadError);
    // These two bytes are not valid UTF-8, so the file can be opened but not read as text.
    writeFile(folder / "ja_words.txt", "\xff\xfe");
    EXPECT_THROW(JapaneseG2P{folder.path()}, ::platform::FileReadError);
    // A list without words would never join a compound; the download refuses an empty one too.
    for (const char *headerOnly : {"\n", " \r\n\u3000\n\t"})
        expectHostileFilesRefused(
            folder.path(), "ja_words.txt", (32u << 20) + 1,
            [&](const std::filesystem::path &) {
                // The constructor may refuse the file with either error type, so both are reduced
                // to their text for the helper.
                try {
                    JapaneseG2P{folder.path()};
                } catch (const ::platform::FileReadError &error) {
                    return std::string(error.what());
                } catch (const KokoroAneError &error) {
                    return error.description();
                }
                return std::string("no error");
            },
            allHostileFilesAndHeaderOnly(), "日本語\n", headerOnly);
}

TEST_F(JapaneseG2PTest, ABadDictionaryFailsConstruction) {
    // Three bytes cannot hold even the four-byte category count at the start of the file.
    writeFile(folder / "char.bin", "xyz");
    try {
        JapaneseG2P g2p(folder.path());
        FAIL() << "loaded";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::modelNotLoaded);
        EXPECT_NE(error.description().find("MeCab char.bin is truncated"), std::string::npos);
    }
}
