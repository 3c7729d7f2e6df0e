#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include "support/JapaneseDictionaryFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace sonvale;
using namespace sonvale::testing;
using TokenizerWord = JapaneseTokenizer::Word;

namespace {

std::vector<std::string> surfaces(const std::vector<TokenizerWord> &words) {
    std::vector<std::string> result;
    for (const TokenizerWord &word : words)
        result.push_back(word.surface);
    return result;
}

class JapaneseTokenizerTest : public ::testing::Test {
protected:
    JapaneseTokenizer tokenizer(const MecabDictionaryFiles &files) {
        files.write(folder.path());
        return JapaneseTokenizer(JapaneseMecabDictionary(folder.path()));
    }

    // A dictionary of the given words over the fixture's categories, with one unknown entry per
    // category (cost `unknownCost`) and no connection costs.
    JapaneseTokenizer custom(std::vector<MecabWord> words, std::vector<MecabCharClass> classes,
                             std::int16_t unknownCost = 1000) {
        words.push_back({"\uE000", 0, 0, 0, "x"}); // a lexicon has at least one word; no test text has it
        MecabDictionaryFiles files = japaneseFixtureDictionary();
        std::vector<MecabWord> unknown;
        for (const std::string &name : japaneseFixtureCategoryNames())
            unknown.push_back({name, 0, 0, unknownCost, "未知,*,*"});
        auto allClasses = japaneseFixtureCharClasses();
        allClasses.insert(allClasses.end(), classes.begin(), classes.end());
        files.sysDic = mecabLexiconBytes(words, 2, 2);
        files.unkDic = mecabLexiconBytes(unknown, 2, 2);
        files.charBin = mecabCharBytes(japaneseFixtureCategoryNames(), allClasses);
        files.matrixBin = mecabMatrixBytes(2, 2, {});
        return tokenizer(files);
    }

    TemporaryDirectory folder;
};

constexpr std::uint32_t kAlpha = 5;
constexpr std::uint32_t kHiragana = 6;

} // namespace

TEST_F(JapaneseTokenizerTest, SplitsASentenceIntoDictionaryWordsWithTheirReadings) {
    const auto words = tokenizer(japaneseFixtureDictionary()).tokenize("私は日本語を話します。");
    EXPECT_EQ(surfaces(words), (std::vector<std::string>{"私", "は", "日本語", "を", "話し", "ます", "。"}));
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[0], (TokenizerWord{"私", "ワタシ", "ワタシ", 2, false}));
    EXPECT_EQ(words[1], (TokenizerWord{"は", "ワ", "ハ", 6, false}));
    EXPECT_EQ(words[6], (TokenizerWord{"。", "", "", 3, false})); // "*" fields read as empty
}

TEST_F(JapaneseTokenizerTest, WhiteSpaceNeverBecomesAWord) {
    const JapaneseTokenizer fixture = tokenizer(japaneseFixtureDictionary());
    for (const char *blank : {"", " ", "\u3000\u3000", " \n\t"})
        EXPECT_TRUE(fixture.tokenize(blank).empty()) << blank;
    EXPECT_EQ(surfaces(fixture.tokenize(" 私\u3000は \n")), (std::vector<std::string>{"私", "は"}));
}

TEST_F(JapaneseTokenizerTest, UnknownRunsBecomeOneWordWithoutReadings) {
    const JapaneseTokenizer fixture = tokenizer(japaneseFixtureDictionary());
    EXPECT_EQ(fixture.tokenize("カタカナは"),
              (std::vector<TokenizerWord>{{"カタカナ", "", "", 7, true}, {"は", "ワ", "ハ", 6, false}}));
    // A kanji outside the word list has no unknown entry (no KANJI key): nothing reaches the end.
    EXPECT_TRUE(fixture.tokenize("私猫").empty());
    EXPECT_TRUE(fixture.tokenize("猫は").empty());
}

TEST_F(JapaneseTokenizerTest, EqualCostsGoToThePathFoundFirst) {
    const auto tokens = custom({{"ab", 0, 0, 10, "x,AB,"},
                                {"a", 0, 0, 5, "x,A,"},
                                {"b", 0, 0, 5, "x,B,"},
                                {"c", 0, 0, 1, "x,C,"},
                                {"d", 0, 0, 3, "x,first,"},
                                {"d", 0, 0, 3, "x,second,"}},
                               {});
    // At the end of the text: "ab" ends there before "b" does.
    EXPECT_EQ(surfaces(tokens.tokenize("ab")), (std::vector<std::string>{"ab"}));
    // At a position: "c" connects to the earlier of the two equal nodes ending before it.
    EXPECT_EQ(surfaces(tokens.tokenize("abc")), (std::vector<std::string>{"ab", "c"}));
    // Two tokens of one key: the first in file order.
    ASSERT_EQ(tokens.tokenize("d").size(), 1u);
    EXPECT_EQ(tokens.tokenize("d")[0].pron, "first");
}

TEST_F(JapaneseTokenizerTest, InvokeDecidesWhetherUnknownWordsCompeteWithDictionaryWords) {
    const std::vector<MecabWord> words = {{"ab", 0, 0, 500, "x,AB,"}};
    for (const bool invoke : {false, true}) {
        const auto tokens = custom(words, {{'a', 'z', kAlpha, 0, true, invoke}}, 10);
        const auto found = tokens.tokenize("ab");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].isUnknown, invoke) << "invoke " << invoke;
    }
}

TEST_F(JapaneseTokenizerTest, UnknownLengthsFollowGroupAndLength) {
    struct Case {
        bool group;
        std::uint32_t length;
        std::int16_t cost;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {true, 2, 10, {"ぬぬぬぬぬ"}},                  // the whole run is cheapest
        {true, 2, -10, {"ぬ", "ぬ", "ぬ", "ぬ", "ぬ"}}, // single characters are proposed too
        {false, 2, 10, {"ぬ", "ぬぬ", "ぬぬ"}},         // at most two; the first of the equal splits
        {false, 0, 10, {"ぬ", "ぬ", "ぬ", "ぬ", "ぬ"}}, // neither: the character alone
        {true, 15, 10, {"ぬぬぬぬぬ"}},                 // a length past the run stops at its end
    };
    for (const Case &c : cases) {
        const auto tokens = custom({}, {{U'ぬ', U'ぬ', kHiragana, c.length, c.group, false}}, c.cost);
        EXPECT_EQ(surfaces(tokens.tokenize("ぬぬぬぬぬ")), c.expected) << c.group << " " << c.length << " " << c.cost;
    }
    // The run ends where the category changes.
    const auto tokens = custom({}, {{U'ぬ', U'ぬ', kHiragana, 0, true, false}}, 10);
    EXPECT_EQ(surfaces(tokens.tokenize("ぬぬアア")), (std::vector<std::string>{"ぬぬ", "アア"}));
}

TEST_F(JapaneseTokenizerTest, CategoriesBeyondTheNamesAndAboveTheBmpFallBack) {
    const auto tokens = custom({}, {{'@', '@', 20, 0, false, false}});
    EXPECT_EQ(tokens.tokenize("@"), (std::vector<TokenizerWord>{{"@", "", "", 20, true}})); // key "DEFAULT"
    // U+1F600 has the entry of U+0000: category DEFAULT of the fixture.
    EXPECT_EQ(tokens.tokenize("\U0001F600"), (std::vector<TokenizerWord>{{"\U0001F600", "", "", 0, true}}));
}

// Debian's IPA dictionary as MeCab's own tools compile it (package mecab-ipadic-utf8): a full-size dictionary
// of real connection costs, where it is installed. Everyday sentences come out in the dictionary's words:
// verb stems apart from their endings, particles and punctuation alone.
TEST(JapaneseTokenizerOnIpadic, SegmentsEverydaySentencesIntoTheDictionarysWords) {
    const std::filesystem::path folder = "/var/lib/mecab/dic/ipadic-utf8";
    if (!std::filesystem::is_regular_file(folder / "sys.dic"))
        GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
    const JapaneseTokenizer tokenizer{JapaneseMecabDictionary(folder)};
    using Words = std::vector<std::string>;
    const std::pair<std::string, Words> cases[] = {
        {"私は日本語を話します。", {"私", "は", "日本語", "を", "話し", "ます", "。"}},
        {"東京駅で友達に会いました。", {"東京", "駅", "で", "友達", "に", "会い", "まし", "た", "。"}},
        {"今日はとても暑いですね。", {"今日", "は", "とても", "暑い", "です", "ね", "。"}},
        {"彼女は毎朝コーヒーを飲む。", {"彼女", "は", "毎朝", "コーヒー", "を", "飲む", "。"}},
        {"この本を読んだことがありますか。",
         {"この", "本", "を", "読ん", "だ", "こと", "が", "あり", "ます", "か", "。"}},
        {"新しいパソコンを買いたいと思っています。",
         {"新しい", "パソコン", "を", "買い", "たい", "と", "思っ", "て", "い", "ます", "。"}},
        {"雨が降ったので試合は中止になった。",
         {"雨", "が", "降っ", "た", "ので", "試合", "は", "中止", "に", "なっ", "た", "。"}},
        {"駅まで歩いて十分ぐらいかかります。",
         {"駅", "まで", "歩い", "て", "十", "分", "ぐらい", "かかり", "ます", "。"}},
        {"日曜日に家族と一緒に映画を見に行きました。",
         {"日曜日", "に", "家族", "と", "一緒", "に", "映画", "を", "見", "に", "行き", "まし", "た", "。"}},
        {"すもももももももものうち。", {"すもも", "も", "もも", "も", "もも", "の", "うち", "。"}},
    };
    for (const auto &[text, words] : cases) {
        const auto tokens = tokenizer.tokenize(text);
        EXPECT_EQ(surfaces(tokens), words) << text;
        for (const TokenizerWord &word : tokens)
            EXPECT_FALSE(word.isUnknown) << text << ": " << word.surface;
    }
}
