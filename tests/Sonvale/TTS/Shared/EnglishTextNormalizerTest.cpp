#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"

#include "CaseList.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonvale {
namespace {

// Grammar stages standing in for dictel's, so that the choice between grammar and fallback shows.
std::optional<std::string> grammarGivesNothing(const std::string &) {
    return std::nullopt;
}
std::optional<std::string> grammarEchoes(const std::string &text) {
    return text;
}
std::optional<std::string> grammarRewritesPartly(const std::string &) {
    return std::string("I have 2 apples");
}
// "café" with a decomposed accent: canonically equivalent to the composed input below.
std::optional<std::string> grammarDecomposes(const std::string &) {
    return std::string("cafe\u0301 at 7");
}

std::string fallbackOnly(const std::string &text) {
    return EnglishTextNormalizer::normalizeForFrontend(text, grammarGivesNothing);
}

TEST(EnglishTextNormalizer, GrammarResultIsKeptWhenItChangedTheText) {
    // A changed result is kept, and the digits it still holds are spelled.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("I have 2 apples.", grammarRewritesPartly),
              "I have two apples");
    // Nothing, the same text, or a canonically equivalent one: the fallback spells the numbers.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("I have 2 apples.", grammarGivesNothing),
              "I have two apples.");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("I have 2 apples.", grammarEchoes), "I have two apples.");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("caf\u00e9 at 7", grammarDecomposes), "caf\u00e9 at seven");
    // The grammar sees the text with its enumerators already spelled.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("(iv) 3 cats", grammarEchoes), "(four) three cats");
    EXPECT_EQ(fallbackOnly(""), "");
}

TEST(EnglishTextNormalizer, RomanEnumerators) {
    const struct {
        const char *text;
        const char *spoken;
    } cases[] = {
        // A lone upper-case enumerator stays; two of them force each other.
        {"I. Introduction", "I. Introduction"},
        {"I. Introduction\nII. Methods", "one. Introduction\ntwo. Methods"},
        // A lone lower-case one is spelled when it is self-evident.
        {"see (iv) below", "see (four) below"},
        {"ii. first point", "two. first point"},
        {"  i) start", "  one) start"},
        {"note (v) here", "note (v) here"},
        {"note (x) here", "note (x) here"},
        {"note (xx) here", "note (xx) here"},
        {"(iv) and (v)", "(four) and (five)"},
        // Candidates count across both patterns.
        {"(V) first\nX. second", "(five) first\nten. second"},
        {"Items: V) one; X) two", "Items: five) one; ten) two"},
        // An enumerator needs ")" or a point before white space; a parenthesized one may not follow a letter.
        {"point i.", "point i."},
        {"f(x) and f(v)", "f(x) and f(v)"},
        {"(iv)th (iv)", "(iv)th (four)"},
        // Not numerals: never changed, and never counted.
        {"(iiii) (vv) (ivx)", "(iiii) (vv) (ivx)"},
        {"(ii) (iiii)", "(two) (iiii)"},
        {"(xxxix) (XXXIX)", "(thirty nine) (thirty nine)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fallbackOnly(c.text), c.spoken) << c.text;

    EXPECT_EQ(EnglishTextNormalizer::romanEnumeratorMatches("(ii) x\nIV. y; v) z (iiii)"),
              (std::vector<std::string>{"ii", "IV", "v"}));
    const std::pair<const char *, bool> selfEvident[] = {
        {"i", true},  {"ii", true},  {"iv", true},   {"ix", true}, {"xiv", true}, {"v", false},
        {"x", false}, {"xx", false}, {"xxx", false}, {"I", false}, {"II", false}, {"Iv", false},
    };
    for (const auto &[token, expected] : selfEvident)
        EXPECT_EQ(EnglishTextNormalizer::isSelfEvidentEnumerator(token), expected) << token;
    EXPECT_EQ(EnglishTextNormalizer::romanUnits(""), 0);
    EXPECT_EQ(EnglishTextNormalizer::romanUnits("VIII"), 8);
    EXPECT_EQ(EnglishTextNormalizer::romanUnits("IIII"), std::nullopt);
}

TEST(EnglishTextNormalizer, FallbackSpellsNumericForms) {
    const struct {
        const char *text;
        const char *spoken;
    } cases[] = {
        {"3:30 pm", "three thirty p m"},
        {"12:05 a.m.", "twelve oh five a m"},
        {"9:00AM sharp", "nine o'clock a m sharp"},
        {"at 3:45 pm or 3:45", "at three forty five p m or 3:45"},
        {"the 1980s", "the nineteen eighties"},
        {"the '90s", "the nineties"},
        {"the 1900s and 2000s", "the nineteen hundreds and two thousands"},
        {"00s 1985s", "00s 1985s"},
        {"pi is 3.14", "pi is three point one four"},
        {"0.5", "zero point five"},
        {"21st 3rd", "twenty first third"},
        {"3th 11st", "3th 11st"},
        {"11th 12th 13th", "eleventh twelfth thirteenth"},
        {"111th 112th 113th", "one hundred eleventh one hundred twelfth one hundred thirteenth"},
        {"40th 2ND", "fortieth 2ND"},
        {"agent 007", "agent zero zero seven"},
        {"1984 2005 2024 1905", "nineteen eighty four two thousand five twenty twenty four nineteen oh five"},
        {"2000 2010 1800", "two thousand twenty ten eighteen hundred"},
        {"2100 999 42", "two thousand one hundred nine hundred ninety nine forty two"},
        // Digits touching letters, grouped numbers, versions and huge numbers stay.
        {"1,000 v1.2.3 A4 99999999999999999999", "1,000 v1.2.3 A4 99999999999999999999"},
        {"6 ٣", "six ٣"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EnglishTextNormalizer::spellNumericForms(c.text), c.spoken) << c.text;

    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord(" twenty  ninety "), "twenty nineties");
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("two thousand"), "two thousands");
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("  "), "  ");
    EXPECT_TRUE(EnglishTextNormalizer::containsDigit("half \u00bd"));
    EXPECT_FALSE(EnglishTextNormalizer::containsDigit("none"));
}

TEST(EnglishTextNormalizer, EnglishGrammarPath) {
    const struct {
        const char *text;
        const char *spoken;
    } cases[] = {
        // What the grammars rewrite is final: the fallback would have read "$five" and "p m".
        {"It costs $5.", "It costs five dollars."},
        {"Meet at 3:30 pm on Jan 5th.", "Meet at three thirty PM on january fifth."},
        // Enumerators are spelled before the grammars see the text.
        {"I. Intro\nII. Methods", "one. Intro\ntwo. Methods"},
        {"(iv) 21st of 2024, 0.5 and 007",
         "(four) twenty first of twenty twenty four, zero point five and zero zero seven"},
        // Nothing for either stage.
        {"Hello there.", "Hello there."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.text), c.spoken) << c.text;
    // A NUL would cut the text short inside the library; such text goes to the fallback whole.
    const std::string withNul("7 a\0b", 5);
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(withNul), std::string("seven a\0b", 9));
}

// Digits that touch letters and the signs beside numbers are spoken, so no phonemizer meets a digit, a
// percent or a degree sign it would drop; what the earlier stages read right stays as it was.
TEST(EnglishTextNormalizer, DigitsInsideWordsAndSignsBesideNumbersAreSpoken) {
    const struct {
        const char *text;
        const char *spoken;
    } cases[] = {
        {"Meet in Room 4B.", "Meet in Room four B."},
        {"Play the mp3 file.", "Play the M P three file."},
        {"A 3D film on 5G.", "A three D film on five G."},
        {"R2D2 flew BA2490 home.", "R two D two flew B A two four nine zero home."},
        {"Version 2.0.1 is out.", "Version two point zero point one is out."},
        {"A 4K screen in Q3.", "A four K screen in Q three."},
        {"H2O and COVID19.", "H two O and COVID nineteen."},
        {"About 5-10% of them.", "About five to ten percent of them."},
        {"It was 20-25\u00b0C today.", "It was twenty to twenty five degrees Celsius today."},
        {"Salt is 3\u2030 here.", "Salt is three per mille here."},
        {"Line one.\nLine 2.", "Line one.\nLine two."},
        // Right readings of the grammars stay.
        {"It costs $5.", "It costs five dollars."},
        {"It is 12% higher.", "It is twelve percent higher."},
        {"Meet me at 10 a.m. Then go.", "Meet me at ten AM. Then go."},
    };
    for (const auto &c : cases) {
        const std::string spoken = EnglishTextNormalizer::normalizeForFrontend(c.text);
        EXPECT_EQ(spoken, c.spoken) << c.text;
        EXPECT_FALSE(EnglishTextNormalizer::containsDigit(spoken)) << spoken;
    }
}

// The everyday sentences that the library's grammars are checked on ("input => expected" lines) read
// the same through the front end: the grammars speak every number in them.
TEST(EnglishTextNormalizer, EverydaySentencesReadAsTheGrammarsSpeakThem) {
    std::ifstream list(EVERYDAY_ENGLISH_CASES);
    ASSERT_TRUE(list) << EVERYDAY_ENGLISH_CASES;
    const std::string text{std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>()};
    const auto cases = dictel::cases::parse_case_list(text);
    for (const auto &c : cases)
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.input), c.expected) << "line " << c.line;
    EXPECT_GE(cases.size(), 40u);
}

TEST(EnglishTextNormalizer, ConcurrentCallersAgree) {
    const std::vector<std::string> texts = {"I. Intro\nII. Body at 3:30 pm in the 1980s.",
                                            "(iv) 21st of 2024, 0.5 and 007", "Plain words only."};
    std::vector<std::string> expected;
    for (const auto &text : texts)
        expected.push_back(EnglishTextNormalizer::normalizeForFrontend(text));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < texts.size(); ++i)
                    mismatches[t] += EnglishTextNormalizer::normalizeForFrontend(texts[i]) != expected[i];
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

} // namespace
} // namespace sonvale
