/*
 * Checks how Japanese text becomes romanized phonemes, one stage at a time and then end to end.
 * Text is folded and normalized, words with a category are turned into phonemes, and the resulting
 * tokens carry a flag for the blank after them. Most tests feed a stage by hand, so a failure
 * points to that stage. Only the last one runs a real tokenizer over a fixture dictionary, which
 * has to be written to disk before the tokenizer is built.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include "support/JapaneseDictionaryFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace sonvale;
using Word = JapaneseCutlet::Word;
using Token = JapaneseCutlet::Token;

namespace {

std::string kanaWord(const std::string &hira) {
    // Category 6 makes the kana reading decide the result, so the surface can simply repeat it.
    return JapaneseCutlet::romajiWord({hira, hira, 6});
}

} // namespace

TEST(JapaneseCutlet, FoldsHalfWidthFormsAndMarksTildesBeforeDigits) {
    // A half-width kana and its separate voicing mark fold into one character. The tilde changes
    // only when a digit follows it, in either width, which is why "3～" and "～a" stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ｶﾞ", "ガ"},   {"ｱｲｳﾊﾟa", "アイウパa"}, {"ｶ\u3000ｷ", "カ\u3000キ"}, {"3～5", "3〜5"}, {"3～５", "3〜５"},
        {"3～", "3～"}, {"～a", "～a"},
    };
    for (const auto &[input, folded] : cases)
        EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(input), folded) << input;
}

TEST(JapaneseCutlet, NormalizesRangesExtensionsAndNumbers) {
    // Between digits the tilde is read as "から", and each number becomes its reading with a blank
    // in front: "a10b2" gives "a じゅうb に". A tilde without digits is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3〜5", " さんから ご"},   {"3～5", " さんから ご"},  {"〜a", "〜a"},
        {"ㇰㇿ", "クロ"},           {"１２個", " じゅうに個"}, {"a10b2", "a じゅうb に"},
        {"1\r\n2", " いち\r\n に"}, {"ﾃｽﾄ", "テスト"},
    };
    for (const auto &[input, normalized] : cases)
        EXPECT_EQ(JapaneseCutlet::normalize(input), normalized) << input;

    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("7"));
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("７"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("五"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("12"));
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("キャーヴァヶ"), "きゃーゔぁゖ");
}

TEST(JapaneseCutlet, ReadsKanaWithItsContextRules) {
    // The sound of ん follows its neighbour: "m" before b, "ŋ" before k, "ɲ" before に, "n" before
    // t, and "ɴ" before s or at the end. The remaining rows pin what happens to marks and small
    // kana that have nothing to attach to.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {JapaneseCutlet::katakanaToHiragana("キャ"), "kʲa"},
        {"みぇ", "mʲe"},    // no digraph entry: the consonant takes the small kana's vowel
        {"ゔゃ", "vja"},    // "vɯ" without its last character
        {"\u3099ゃ", "ja"}, // an empty entry before a small kana
        {"ぁ", ""},         // a small kana alone
        {"かった", "kaʔta"},
        {"かっ", "kaʔ"},
        {"かっゃ", "ka"}, // a small tsu before a small kana
        {"さんば", "samba"},
        {"さんか", "saŋka"},
        {"さんに", "saɲɲi"},
        {"さんた", "santa"},
        {"さんさ", "saɴsa"},
        {"さん", "saɴ"},
        {"さんゃ", "saja"}, // ん has no entry of its own
        {"かー", "kaː"},
        {"いすゞ", "isɨzɨ"},
        {"こゝ", "koko"},
        {"ゝこ", "ko"}, // an iteration mark with nothing before it
        {"あゞ", "a"},  // nothing to voice
        {"ひとゞ", "çitodo"},
        {"ひと々", "çito"},
        {"ヽ", ""},
        {"を★", "o"}, // no entry: skipped
    };
    for (const auto &[hira, phonemes] : cases)
        EXPECT_EQ(kanaWord(hira), phonemes) << hira;
}

TEST(JapaneseCutlet, WordCategoriesDecideHowAWordIsRead) {
    const std::vector<std::pair<Word, std::string>> cases = {
        {{"Hello", "", 5}, "Hello"},                              // ASCII passes unchanged, whatever its category
        {{"a\r\nb", "", 2}, "a\r\nb"}, {{"。、★", "", 3}, ".,★"}, // category 3 maps each surface character
        {{"猫", "ねこ", 2}, ""},                                  // other categories are not spoken
        {{"ネコ", "ねこ", 7}, ""},     {{"猫", "ねこ", 6}, "neko"},
    };
    for (const auto &[word, phonemes] : cases)
        EXPECT_EQ(JapaneseCutlet::romajiWord(word), phonemes) << word.surface;
}

TEST(JapaneseCutlet, TokensAreSpacedLikeTextAroundPunctuation) {
    const std::vector<Word> words = {
        {"「", "「", 3}, {"はい", "はい", 6}, {"」", "」", 3}, {"。", "。", 3}, {"・", "・", 3}, {"いっ", "いっ", 6},
    };
    // The flag tells whether a blank follows the token. "hai" has none because a closing quote
    // comes next, and the closing quote has none because of the full stop. "・" turns into a blank
    // itself and therefore needs no second one.
    const std::vector<Token> expected = {{"“", false}, {"hai", false}, {"”", false},
                                         {".", true},  {" ", false},   {"iʔ", true}};
    EXPECT_EQ(JapaneseCutlet::romajiTokens(words, {}), expected);
    // A leftover small tsu of a category-3 surface is removed.
    EXPECT_EQ(JapaneseCutlet::romajiTokens({{"っ", "", 3}}, {}), (std::vector<Token>{{"", true}}));
}

TEST(JapaneseCutlet, WordsJoinedThroughTheWordListKeepTheirDigraph) {
    // The tokenizer may cut "きゃく" inside the digraph, and read separately the small ゃ is lost:
    // "kʲi" and "kɯ". Joined through the word list, the group reads "kʲakɯ".
    const std::vector<Word> split = {{"き", "き", 6}, {"ゃく", "ゃく", 6}, {"だ", "だ", 2}};
    EXPECT_EQ(JapaneseCutlet::romajiTokens(split, {}), (std::vector<Token>{{"kʲi", true}, {"kɯ", true}, {"", true}}));
    EXPECT_EQ(JapaneseCutlet::romajiTokens(split, {"きゃく"}), (std::vector<Token>{{"kʲakɯ", true}, {"", true}}));
    // The longest entry wins, and a group never crosses a change of category.
    EXPECT_EQ(JapaneseCutlet::romajiTokens(split, {"き", "きゃく", "きゃくだ"}),
              (std::vector<Token>{{"kʲakɯ", true}, {"", true}}));
}

TEST(JapaneseCutlet, BlanksAroundGlottalStopsFollowTheirNeighbours) {
    // The blank goes when a letter stands on the far side of it, but stays after a full stop or
    // closing quote and before an opening quote.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a ʔb", "aʔb"},  {". ʔb", ". ʔb"},   {"” ʔb", "” ʔb"}, {" ʔ", " ʔ"},   {"ʔ a", "ʔa"},
        {"ʔ «a", "ʔ «a"}, {"ʔ \"a", "ʔ \"a"}, {"ʔ ", "ʔ"},      {"a b", "a b"}, {" a", " a"},
    };
    for (const auto &[input, output] : cases)
        EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(input), output) << input;
}

TEST(JapaneseCutlet, PhonemizesTextThroughTheTokenizer) {
    sonvale::testing::TemporaryDirectory folder;
    sonvale::testing::japaneseFixtureDictionary().write(folder.path());
    const JapaneseTokenizer tokenizer{JapaneseMecabDictionary(folder.path())};
    const JapaneseCutlet::WordList words{"日本語", "東京"};
    // "3〜5" passes through every stage: it is normalized to "さんから ご", and ん becomes "ŋ" before k.
    // "猫" has no spoken reading here and leaves an empty result, not an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"私は日本語を話します。", "βataɕi βa ɲihoŋɡo o hanaɕi masɨ."},
        {"学校に行った", "ɡaʔkoː ɲi iʔta"},
        {"（東京）", "«toːkʲoː»"},
        {"3〜5", "saŋkaɾa ɡo"},
        {"Hello", "Hello"},
        {"", ""},
        {"猫", ""},
    };
    for (const auto &[text, phonemes] : cases)
        EXPECT_EQ(JapaneseCutlet::phonemize(text, tokenizer, words), phonemes) << text;
}
