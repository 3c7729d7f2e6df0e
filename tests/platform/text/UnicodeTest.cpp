#include "platform/text/Unicode.hpp"

#include <gtest/gtest.h>

using namespace sonvale::platform::text;

TEST(Unicode, ComposedAndDecomposedCharactersAreEqual) {
    const auto composed = characters("caf\u00E9");
    const auto decomposed = characters("cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(composed.size(), 4u);
}

TEST(Unicode, CharactersAreWholeGraphemeClusters) {
    // A flag (two regional indicators), a family joined by zero-width joiners and a CRLF pair are one
    // character each.
    const auto clusters = characters("\U0001F1E9\U0001F1EA"
                                     "\U0001F468\u200D\U0001F469\u200D\U0001F467"
                                     "\r\n"
                                     "a");
    ASSERT_EQ(clusters.size(), 4u);
    EXPECT_EQ(clusters[2], "\r\n");
    EXPECT_TRUE(characters("").empty());
    EXPECT_EQ(characters("ab\r\nc\n"), (std::vector<std::string>{"a", "b", "\r\n", "c", "\n"}));
}

TEST(Unicode, InvalidUtf8IsRepairedWithReplacementCharacter) {
    EXPECT_EQ(characters("a\xFF"
                         "b"),
              (std::vector<std::string>{"a", "\uFFFD", "b"}));
    EXPECT_EQ(unicodeScalars("a\xC3"), (std::u32string{U'a', U'\uFFFD'}));
    EXPECT_EQ(repairedUtf8("x\xE2\x96"), "x\uFFFD");
    EXPECT_EQ(repairedUtf8("\u2581ok"), "\u2581ok");
    EXPECT_FALSE(isValidUtf8("\xC0\xAF")); // overlong slash
    EXPECT_TRUE(isValidUtf8("\u0416\U0001F600"));
}

TEST(Unicode, ScalarsDecodeEveryLength) {
    EXPECT_EQ(unicodeScalars("a\u00E9\u2581\U0001F600"), (std::u32string{U'a', U'\u00E9', U'\u2581', U'\U0001F600'}));
}

TEST(Unicode, TrimmingBlanksKeepsLineEndsUnlessAsked) {
    struct Case {
        const char *in;
        const char *blanks;
        const char *blanksAndLineEnds;
    };
    const Case cases[] = {
        {"  word\t", "word", "word"},
        {"\u00A0\u3000mid dle\u2009", "mid dle", "mid dle"},
        {"\nline\r\n", "\nline\r\n", "line"},
        {" \n x \n ", "\n x \n", "x"},
        {"   ", "", ""},
        {"", "", ""},
        {"\u200Bzero", "\u200Bzero", "\u200Bzero"}, // a zero-width space is a format character, not a blank
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimmedBlanks(c.in), c.blanks) << c.in;
        EXPECT_EQ(trimmedBlanksAndLineEnds(c.in), c.blanksAndLineEnds) << c.in;
    }
}

TEST(Unicode, CharactersAsWrittenKeepTheTextsOwnForm) {
    // A decomposed accent stays decomposed, and the pieces join back to the text.
    const std::string text = "cafe\u0301 \r\n\U0001F1E9\U0001F1EA";
    const auto clusters = charactersAsWritten(text);
    EXPECT_EQ(clusters, (std::vector<std::string>{"c", "a", "f", "e\u0301", " ", "\r\n", "\U0001F1E9\U0001F1EA"}));
    EXPECT_EQ(charactersAsWritten("a\xFF"), (std::vector<std::string>{"a", "\uFFFD"}));
    EXPECT_TRUE(charactersAsWritten("").empty());
}

TEST(Unicode, ScalarsAsWrittenSplitCombiningMarks) {
    EXPECT_EQ(scalarsAsWritten("e\u0301\U0001F600"), (std::vector<std::string>{"e", "\u0301", "\U0001F600"}));
    EXPECT_EQ(scalarsAsWritten("a\xC3"), (std::vector<std::string>{"a", "\uFFFD"}));
}

TEST(Unicode, CanonicallyEquivalentTextsComposeToTheSameBytes) {
    EXPECT_EQ(canonicallyComposed("e\u0301"), "\u00E9");
    EXPECT_EQ(canonicallyComposed("\u212B"), "\u00C5"); // the angstrom sign is the letter A with ring
    EXPECT_EQ(canonicallyComposed("plain"), "plain");
    EXPECT_NE(canonicallyComposed("\uFB01"), "fi"); // a compatibility ligature is not canonically equal
}

TEST(Unicode, WhiteSpaceCharactersFollowTheWhiteSpaceProperty) {
    for (const char *space : {" ", "\t", "\n", "\r\n", "\u00A0", "\u2028", "\u3000", "\u0085"})
        EXPECT_TRUE(isWhiteSpaceCharacter(space)) << space;
    for (const char *other : {"", "a", "\u200B", ",", "\u0301"})
        EXPECT_FALSE(isWhiteSpaceCharacter(other)) << other;
}

namespace sonvale::platform::text {
namespace {

TEST(UnicodeCaseAndClassesTest, CaseMappingAndCompatibilityDecomposition) {
    EXPECT_EQ(lowercased("HeLLo \u00C9T\u00C9 \u0391\u03A3"), "hello \u00E9t\u00E9 \u03B1\u03C2");
    EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(compatibilityDecomposed("\u00E9\uFB01\u2460"), "e\u0301fi1");
    EXPECT_EQ(lowercased(""), "");
}

TEST(UnicodeCaseAndClassesTest, WordAndWhiteSpaceClasses) {
    for (const char32_t c : {U'a', U'Z', U'7', U'_', U'\u0301', U'\u00E9', U'\u4E2D', U'\u0663', U'\u200D'})
        EXPECT_TRUE(isWordScalar(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U'.', U'[', U' ', U'\n', U'\u2014', U'$'})
        EXPECT_FALSE(isWordScalar(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u3000', U'\u2028'})
        EXPECT_TRUE(isWhiteSpaceScalar(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(isWhiteSpaceScalar(U'x'));
    EXPECT_TRUE(isLowercaseLetter(U'\u00E9'));
    EXPECT_FALSE(isLowercaseLetter(U'\u00C9'));
    EXPECT_FALSE(isLowercaseLetter(U'1'));
}

} // namespace
} // namespace sonvale::platform::text
