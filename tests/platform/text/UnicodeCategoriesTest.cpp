/*
 * Checks lower-casing, the punctuation, symbol and emoji classes, trimming, and canonical equality
 * on single scalars and short texts. The cases sit on the borders between classes, where similar
 * characters get different answers.
 */
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonvale::platform::text {
namespace {

TEST(UnicodeCategories, LowerCasingIsFullAndLocaleIndependent) {
    EXPECT_EQ(lowercased("The ÉTÉ"), "the été");
    EXPECT_EQ(lowercased("I"), "i");            // no dotless i, whatever the locale
    EXPECT_EQ(lowercased("\u0130"), "i\u0307"); // one scalar becomes two
    // The literal is split because a hex escape takes in every hex digit that follows, and "A"
    // would be read as part of it.
    EXPECT_EQ(lowercased("\xff"
                         "A"),
              "\uFFFD"
              "a"); // invalid bytes are repaired
}

TEST(UnicodeCategories, PunctuationAndSymbolTests) {
    for (const char32_t scalar : {U',', U'?', U'\u00AB', U'\u2014', U'_'})
        EXPECT_TRUE(isPunctuationScalar(scalar)) << static_cast<int>(scalar);
    // Currency signs, the caret and emoji are symbols in Unicode, not punctuation, and the
    // trimming test below relies on that split to keep "$5" whole.
    for (const char32_t scalar : {U'+', U'$', U'\u20AC', U'^', U'\U0001F600', U'\u2581'})
        EXPECT_TRUE(isSymbolScalar(scalar)) << static_cast<int>(scalar);
    // 0x110000 is one past the last code point, so it must be rejected without a class.
    for (const char32_t scalar : {U'a', U'1', U' ', U'\u3000', char32_t{0x110000}})
        EXPECT_FALSE(isPunctuationScalar(scalar) || isSymbolScalar(scalar)) << static_cast<int>(scalar);

    EXPECT_TRUE(isPunctuationOrSymbolsOnly("?!"));
    EXPECT_TRUE(isPunctuationOrSymbolsOnly("\u20AC."));
    EXPECT_FALSE(isPunctuationOrSymbolsOnly("e,"));
    EXPECT_FALSE(isPunctuationOrSymbolsOnly(""));
    // An invalid byte must not count, although the replacement character that stands for it
    // elsewhere is itself a symbol in Unicode.
    EXPECT_FALSE(isPunctuationOrSymbolsOnly("\xff"));
}

TEST(UnicodeCategories, TrimmingLetterTestAndCanonicalEquality) {
    EXPECT_EQ(trimmedPunctuationAndBlanks(" \"Hello,\u00A0\t"), "Hello");
    // Trimming works from the two ends only, so the apostrophe inside the word survives while the
    // full stop goes.
    EXPECT_EQ(trimmedPunctuationAndBlanks("don't."), "don't");
    EXPECT_EQ(trimmedPunctuationAndBlanks("$5"), "$5"); // symbols stay
    EXPECT_EQ(trimmedPunctuationAndBlanks("..."), "");

    EXPECT_TRUE(startsWithLetter("\u00E9t\u00E9"));
    EXPECT_TRUE(startsWithLetter("\u65E5"));
    EXPECT_FALSE(startsWithLetter("2nd"));
    EXPECT_FALSE(startsWithLetter(""));

    EXPECT_TRUE(canonicallyEqual("\u00E9", "e\u0301"));
    EXPECT_FALSE(canonicallyEqual("\u00E9", "e"));
}

TEST(UnicodeCategories, EmojiAndEmojiPresentation) {
    // "#", "*" and the digits carry the Unicode Emoji property because they begin keycap
    // sequences, so a true result does not mean that the scalar is drawn as a picture.
    for (char32_t emoji : {U'\U0001F44D', U'\u231A', U'#', U'*', U'7', U'\u00A9'})
        EXPECT_TRUE(isEmojiScalar(emoji)) << static_cast<unsigned>(emoji);
    for (char32_t other : {U'a', U'-', U'\u2019', U' ', char32_t{0x110000}})
        EXPECT_FALSE(isEmojiScalar(other)) << static_cast<unsigned>(other);
}

} // namespace
} // namespace sonvale::platform::text
