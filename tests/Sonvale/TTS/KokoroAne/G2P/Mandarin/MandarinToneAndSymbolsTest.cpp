/*
 * Pins down how pinyin syllables become bopomofo strings, how the 儿 suffix is recognised and
 * folded into the syllable before it, and how neighbouring tones change, with and without word
 * ranges and part-of-speech tags. Folding and tone changes edit the syllable list in place, so the
 * tone tables are run on copies of their rows. Word ranges that do not fit the list must be
 * refused before the first edit.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include <gtest/gtest.h>

using namespace sonvale;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;
using Chars = std::vector<std::string>;
using Range = MandarinToneSandhiPOS::WordRange;

namespace {

Syllables syllables(std::initializer_list<std::pair<const char *, int>> list) {
    Syllables out;
    for (const auto &[base, tone] : list)
        out.push_back({base, tone});
    return out;
}

std::vector<int> tones(const Syllables &list) {
    std::vector<int> out;
    for (const Syllable &syllable : list)
        out.push_back(syllable.tone);
    return out;
}

} // namespace

// The same letters can map differently by what precedes them: i gives ㄧ in ni, ㄭ in zi and 十 in
// shi, and un gives 云 in jun but 文 in dun. Tones 1 to 5 are appended as a digit, while 0 and 6
// leave the symbols bare. With erhua set, ㄦ goes between the final and the digit.
TEST(MandarinBopomofoMap, EncodesInitialFinalErhuaAndTone) {
    struct Case {
        const char *base;
        int tone;
        bool erhua;
        // No value means the base cannot be encoded: an unknown spelling, a capital, a tone mark
        // on the vowel, or an empty base.
        std::optional<std::string> want;
    };
    for (const auto &[base, tone, erhua, want] : {
             Case{"zhong", 1, false, "ㄓ中1"}, {"ni", 3, false, "ㄋㄧ3"},      {"zi", 4, false, "ㄗㄭ4"},
             {"shi", 4, false, "ㄕ十4"},       {"ri", 4, false, "ㄖ十4"},      {"jun", 1, false, "ㄐ云1"},
             {"xue", 2, false, "ㄒ月2"},       {"quan", 2, false, "ㄑ元2"},    {"gui", 4, false, "ㄍ为4"},
             {"dun", 1, false, "ㄉ文1"},       {"liu", 2, false, "ㄌ又2"},     {"yi", 1, false, "ㄧ1"},
             {"wo", 3, false, "我3"},          {"yuan", 2, false, "元2"},      {"er", 2, false, "ㄦ2"},
             {"a", 5, false, "ㄚ5"},           {"hua", 1, true, "ㄏ穵ㄦ1"},    {"lv", 4, false, "ㄌㄩ4"},
             {"m", 2, false, "ㄇ2"},           {"ma", 0, false, "ㄇㄚ"},       {"ma", 6, false, "ㄇㄚ"},
             {"ng", 2, false, std::nullopt},   {"Ma", 1, false, std::nullopt}, {"mā", 1, false, std::nullopt},
             {"xyz", 1, false, std::nullopt},  {"", 1, false, std::nullopt},
         })
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), want) << base << tone;
}

TEST(MandarinBopomofoMap, TablesHaveTheirFullSize) {
    EXPECT_EQ(MandarinBopomofoMap::initials().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    for (const std::string &initial : MandarinBopomofoMap::initials())
        EXPECT_TRUE(MandarinBopomofoMap::initialMap().contains(initial)) << initial;
}

// Ending in 儿 is not enough: 花儿 is no suffix but 哪儿 is. When the word is just 儿, the characters
// before it take part, so it counts after 一点 but not after 婴 or with nothing before it.
TEST(MandarinErhua, IsSuffixUsesTheWordListsAndTheContext) {
    struct Case {
        Chars word, preceding;
        bool want;
    };
    for (const auto &[word, preceding, want] : {
             Case{{"花", "儿"}, {}, false},
             {{"小", "院", "儿"}, {}, true},
             {{"哪", "儿"}, {}, true},
             {{"儿"}, {}, false},
             {{"儿"}, {"一", "点"}, true},
             {{"儿"}, {"婴"}, false},             // context 婴儿
             {{"儿"}, {"我", "的", "女"}, false}, // last two characters 女儿
             {{"儿"}, {"双", "连", "体"}, false}, // last three characters 连体儿
             {{"红", "孩", "兒"}, {}, false},     // 兒 counts as 儿
             {{"胡", "同", "兒"}, {}, true},
             {{"儿", "子"}, {}, false},
             {{}, {}, false},
         })
        EXPECT_EQ(MandarinErhua::isSuffix(word, preceding), want) << ::testing::PrintToString(word);
}

TEST(MandarinErhua, MergeFoldsSuffixesIntoTheSyllableBefore) {
    // The fourth member marks a suffix. Merging removes that syllable and sets the third member on
    // the one before, which keeps its own tone 4.
    Syllables zhe = {{"zhe", 4}, {"er", 5, false, true}};
    MandarinErhua::merge(zhe);
    EXPECT_EQ(zhe, (Syllables{{"zhe", 4, true, false}}));

    // A syllable that is itself er takes no suffix, so both entries and the mark stay.
    Syllables erEr = {{"er", 2}, {"er", 5, false, true}};
    MandarinErhua::merge(erEr);
    EXPECT_EQ(erEr, (Syllables{{"er", 2}, {"er", 5, false, true}}));

    // The mark decides, not the spelling: an unmarked er stays a syllable of its own.
    Syllables notMarked = {{"hua", 1}, {"er", 2}};
    MandarinErhua::merge(notMarked);
    EXPECT_EQ(notMarked.size(), 2u);

    Syllables two = {{"yi", 1}, {"dian", 3}, {"er", 5, false, true}, {"hua", 1}, {"er", 5, false, true}};
    MandarinErhua::merge(two);
    EXPECT_EQ(two, (Syllables{{"yi", 1}, {"dian", 3, true, false}, {"hua", 1, true, false}}));

    Syllables alone = {{"er", 5, false, true}};
    MandarinErhua::merge(alone);
    EXPECT_EQ(alone.size(), 1u);
}

// In these rows 不 becomes 2 before a fourth tone and otherwise keeps 4. 一 becomes 2 before a
// fourth tone, 4 before a first or third, and stays 1 before the neutral 5 or at the end. A third
// tone directly before another becomes 2, so 3 3 3 ends as 2 2 3.
TEST(MandarinToneSandhi, ChangesBuYiAndThirdToneRuns) {
    struct Case {
        Syllables in;
        std::vector<int> want;
    };
    for (const auto &[in, want] : {
             Case{syllables({{"zhan", 3}, {"lan", 3}, {"guan", 3}}), {2, 2, 3}},
             {syllables({{"ni", 3}, {"hao", 3}}), {2, 3}},
             {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},
             {syllables({{"bu", 4}, {"le", 5}}), {4, 5}},
             {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},
             {syllables({{"yi", 1}, {"ge", 4}}), {2, 4}},
             {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},
             {syllables({{"yi", 1}, {"ge", 5}}), {1, 5}},
             {syllables({{"di", 4}, {"yi", 1}}), {4, 1}},
             // The tone a pair reads is the one before that pair changes it.
             {syllables({{"yi", 1}, {"yi", 1}, {"ge", 4}}), {4, 2, 4}},
             // Third tones are judged after the 一 and 不 pass.
             {syllables({{"hao", 3}, {"yi", 1}, {"dian", 3}}), {3, 4, 3}},
             {syllables({{"ma", 3}}), {3}},
         }) {
        Syllables list = in;
        MandarinToneSandhi::apply(list);
        EXPECT_EQ(tones(list), want) << in.front().base << " " << in.size();
    }
}

// Ranges are half-open: {0, 2} covers syllables 0 and 1. For zhan lan | guan the rule inside words
// gives 2 3 3, then the one across the boundary gives 2 2 3. A lone 一 tagged m keeps tone 1 before
// ge but becomes 2 when tagged d; inside a longer word it changes despite m. 不 between two shi
// stays 4.
TEST(MandarinToneSandhiPOS, UsesWordsAndTags) {
    struct Case {
        Syllables in;
        std::vector<Range> words;
        std::vector<std::string> tags;
        std::vector<int> want;
    };
    for (const auto &[in, words, tags, want] : {
             Case{syllables({{"zhan", 3}, {"lan", 3}, {"guan", 3}}), {{0, 2}, {2, 3}}, {"n", "n"}, {2, 2, 3}},
             // The boundary rule sees the tones the inner rule left.
             {syllables({{"mai", 3}, {"hao", 3}, {"jiu", 3}}), {{0, 1}, {1, 3}}, {"v", "n"}, {3, 2, 3}},
             {syllables({{"mai", 3}, {"hao", 3}, {"jiu", 3}}), {{0, 1}, {1, 2}, {2, 3}}, {"v", "a", "n"}, {2, 2, 3}},
             {syllables({{"yi", 1}, {"ge", 4}}), {{0, 1}, {1, 2}}, {"m", "q"}, {1, 4}},
             {syllables({{"yi", 1}, {"ge", 4}}), {{0, 1}, {1, 2}}, {"d", "q"}, {2, 4}},
             {syllables({{"yi", 1}, {"tian", 1}}), {{0, 2}}, {"m"}, {4, 1}},
             {syllables({{"shi", 4}, {"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, {4, 4, 4}},
             {syllables({{"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}}, {"d", "v"}, {2, 4}},
             {syllables({{"ta", 1}, {"bu", 4}, {"qu", 4}}), {{0, 1}, {1, 3}}, {"r", "v"}, {1, 2, 4}},
             // Syllables outside every word follow the rules without a tag.
             {syllables({{"yi", 1}, {"ge", 4}}), {{1, 2}}, {"q"}, {2, 4}},
             // An empty word does not join its neighbours.
             {syllables({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 1}, {1, 2}}, {"r", "x", "a"}, {3, 3}},
         }) {
        Syllables list = in;
        MandarinToneSandhiPOS::apply(list, words, tags);
        EXPECT_EQ(tones(list), want) << in.front().base << " " << in.size();
    }
    // A single syllable has no neighbour to react to, and it comes back unchanged even though the
    // one tag has no word.
    Syllables one = syllables({{"ni", 3}});
    MandarinToneSandhiPOS::apply(one, {}, {"x"});
    EXPECT_EQ(tones(one), (std::vector<int>{3}));
}

// Words and tags must be equal in number, and three syllables need at least one word. {0, 4} runs
// past the end, {2, 1} is reversed and {5, 7} starts outside.
TEST(MandarinToneSandhiPOS, RefusesMismatchedWordsTagsAndRanges) {
    const Syllables three = syllables({{"ni", 3}, {"hao", 3}, {"ma", 5}});
    struct Case {
        std::vector<Range> words;
        std::vector<std::string> tags;
    };
    for (const auto &[words, tags] : {
             Case{{{0, 3}}, {}},
             {{{0, 1}, {1, 3}}, {"r"}},
             {{}, {}},
             {{{0, 4}}, {"x"}},
             {{{2, 1}}, {"x"}},
             {{{5, 7}}, {"x"}},
         }) {
        Syllables list = three;
        EXPECT_THROW(MandarinToneSandhiPOS::apply(list, words, tags), std::logic_error);
        // The check has to come before the first edit; otherwise ni hao could already read 2 3
        // when the exception leaves.
        EXPECT_EQ(list, three);
    }
}
