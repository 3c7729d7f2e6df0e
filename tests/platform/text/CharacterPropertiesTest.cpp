/*
 * Checks the Unicode helpers for classifying, case mapping, composing, replacing white space and
 * splitting into characters. They work on UTF-8 strings in which one visible character may take
 * several scalars, so many samples come in decomposed or multi-byte form.
 */
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <gtest/gtest.h>

using namespace sonvale::platform::text;

TEST(CharacterProperties, ClassifiesCharactersByTheirFirstScalar) {
    struct Case {
        const char *character;
        bool letter, number, uppercase;
    };
    // An E with a separate accent is judged by the E alone. Fractions and non-Latin digits count
    // as numbers, and an empty string belongs to no class.
    const Case cases[] = {
        {"a", true, false, false},      {"\u00C9", true, false, true},  {"E\u0301", true, false, true},
        {"\u00DF", true, false, false}, {"\u3042", true, false, false}, {"7", false, true, false},
        {"\u00BD", false, true, false}, {"\u0663", false, true, false}, {"_", false, false, false},
        {".", false, false, false},     {"", false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isLetter(c.character), c.letter) << c.character;
        EXPECT_EQ(isNumber(c.character), c.number) << c.character;
        EXPECT_EQ(isUppercase(c.character), c.uppercase) << c.character;
    }
}

TEST(CharacterProperties, MapsCaseFullyAndComposes) {
    // One letter becomes two, so the result can't be built by replacing scalars one for one.
    EXPECT_EQ(uppercased("\u00DF"), "SS");
    EXPECT_EQ(uppercased("\u00E9t\u00E9"), "\u00C9T\u00C9");
    EXPECT_EQ(lowercased("MME"), "mme");
    EXPECT_EQ(canonicallyComposed("cafe\u0301"), "caf\u00E9");

    // A plain letter answers false although an accent after it would merge with it: the accent is
    // the one that answers true.
    for (const char32_t scalar : {U'a', U'\u00E9', U'\u2014', U'\u4E2D'})
        EXPECT_FALSE(mayChangeUnderComposition(scalar)) << static_cast<int>(scalar);
    // A combining accent, a Hangul vowel jamo, a letter that composition replaces.
    for (const char32_t scalar : {U'\u0301', U'\u1161', U'\u0958'})
        EXPECT_TRUE(mayChangeUnderComposition(scalar)) << static_cast<int>(scalar);
}

TEST(CharacterProperties, ReplacesEveryWhiteSpaceRun) {
    // Tab, newline and space together give a single replacement, as do the no-break space and the
    // line separator. Runs at either end are replaced, not trimmed.
    EXPECT_EQ(replacingWhitespaceRuns(" a\t\n b\u00A0\u2028c\u3000", "_"), "_a_b_c_");
    EXPECT_EQ(replacingWhitespaceRuns("abc", " "), "abc");
    EXPECT_EQ(replacingWhitespaceRuns("", " "), "");
}

TEST(CharacterViews, KeepTheTextAsItStands) {
    const std::string text = "cafe\u0301 \r\nx\xFF";
    const auto views = characterViews(text);
    // The accent stays with its letter, CR and LF form one character, and the invalid byte gets a
    // view of its own, so joining the views restores the text byte for byte. The views point into
    // the text, which must outlive them.
    EXPECT_EQ(views, (std::vector<std::string_view>{"c", "a", "f", "e\u0301", " ", "\r\n", "x", "\xFF"}));
    std::string rejoined;
    for (const auto view : views)
        rejoined += view;
    EXPECT_EQ(rejoined, text);
    EXPECT_TRUE(characterViews("").empty());
}
