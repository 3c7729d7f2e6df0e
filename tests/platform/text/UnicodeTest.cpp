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

TEST(Unicode, CharacterOffsetsSliceTheTextUnchanged) {
    struct Case {
        std::string text;
        std::vector<size_t> offsets;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"ab\r\nc", {0, 1, 2, 4}},
        {"cafe\u0301!", {0, 1, 2, 3, 6}},           // the accent stays with its letter, undecomposed
        {"\U0001F1E9\U0001F1EA.\u3002", {0, 8, 9}}, // a flag is one character
        {"a\xFF"
         "b",
         {0, 1, 2}}, // an invalid byte counts as one character
    };
    for (const auto &c : cases)
        EXPECT_EQ(characterOffsets(c.text), c.offsets) << c.text;
}

TEST(Unicode, LastCharacterIsAWholeCluster) {
    EXPECT_EQ(lastCharacter(""), "");
    EXPECT_EQ(lastCharacter("ok"), "k");
    EXPECT_EQ(lastCharacter("line\r\n"), "\r\n");
    EXPECT_EQ(lastCharacter("cafe\u0301"), "e\u0301");
    EXPECT_EQ(lastCharacter("x \u0301"), " \u0301");
}

TEST(Unicode, WhitespaceIsTheWhiteSpaceProperty) {
    for (const char *blank : {" ", "\t", "\n", "\r\n", "\u00A0", "\u0085", "\u2028", "\u3000", " \u0301"})
        EXPECT_TRUE(isWhitespace(blank)) << blank;
    for (const char *other : {"", "a", ".", "\u200B", "\u2581", "\xFF"})
        EXPECT_FALSE(isWhitespace(other)) << other;
}

TEST(Unicode, CanonicallyComposedFormsAreEqual) {
    EXPECT_EQ(canonicallyComposed("e\u0301"), "\u00E9");
    EXPECT_EQ(canonicallyComposed("plain"), "plain");
    EXPECT_EQ(canonicallyComposed("\u212B"), "\u00C5"); // the angstrom sign is a capital A with ring
    EXPECT_NE(canonicallyComposed("\uFB01"), "fi");    // a compatibility ligature is not canonically equal
}
