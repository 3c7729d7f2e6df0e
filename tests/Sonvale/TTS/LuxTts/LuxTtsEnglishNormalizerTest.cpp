/*
 * Checks how written English becomes speakable words, with tables of inputs and the exact text
 * wanted. The number table runs the whole number pass and compares after blanks are collapsed,
 * while a second test calls the single steps and compares raw strings, so a change in padding
 * shows there alone. Further tables take cardinals, ordinals, abbreviations and punctuation one
 * function at a time. The functions are called on the class itself, so the tests share no state
 * and can run in any order.
 */
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonvale {
namespace {

using N = LuxTtsEnglishNormalizer;

// Runs of blanks as one, none at the ends: the phonemizer reads the passes' padding this way.
std::string squeezed(const std::string &text) {
    std::string out;
    // A blank is kept only when something other than a blank stands before it, so leading blanks
    // vanish and a run shrinks to its first. " 1  dollar " comes out of this loop as "1 dollar ".
    for (const char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
    // The loop above can leave one blank at the end, because it cannot know that no word follows.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Each row pins one reading rule, and neighbouring rows mark its limits: 1984 is read as a pair of
// two-digit numbers, 2005 as a plain cardinal, and 1905 needs "oh" before the five.
TEST(LuxTtsEnglishNormalizer, NumberPassesReadEveryWrittenForm) {
    struct Case {
        const char *in, *want;
    };
    const Case cases[] = {
        {"$1.50", "one dollar, fifty cents"},
        // Deliberate: a single cents digit counts tens of cents.
        {"$1.5", "one dollar, fifty cents"},
        {"$0.5", "fifty cents"},
        {"$1.505", "one dollar, five hundred five cents"},
        {"$0.01", "one cent"},
        {"$1", "one dollar"},
        {"$0", "zero dollars"},
        {"$2000", "two thousand dollars"},
        {"£1,000", "one thousand pounds"},
        {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"1/2", "one half"},
        {"1/4", "one quarter"},
        {"3/4", "three quarters"},
        {"3/2", "three halves"},
        {"3/5", "three fifth"},
        {"12/25", "twelve twenty-fifth"},
        {"3.14", "three point fourteen"},
        {"3.5%", "three point five percent"},
        {"21st", "twenty-first"},
        {"100th", "one hundredth"},
        {"1th", "first"},
        {"1984", "nineteen eighty-four"},
        {"1000", "one thousand"},
        {"3000", "three thousand"},
        {"2024", "twenty twenty-four"},
        {"2000", "two thousand"},
        {"2005", "two thousand five"},
        {"1905", "nineteen oh five"},
        {"1900", "nineteen hundred"},
        {"I have 12 cats", "I have twelve cats"},
        // Deliberate: a run too long for 64 bits is read digit by digit, never as another number.
        {"12345678901234567890", "one two three four five six seven eight nine zero one two three four five six "
                                 "seven eight nine zero"},
        {"$99999999999999999999", "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
                                  "nine nine nine nine nine dollars"},
        {"99999999999999999999/2", "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
                                   "nine nine nine nine nine / two"},
        {"no digits here", "no digits here"},
        // Offsets stay right when invalid UTF-8 before a number is repaired.
        {"\xFF\xFE 7 cats", "\uFFFD\uFFFD seven cats"},
    };
    // The input is streamed as the failure text, since the rows share one assertion and could not
    // be told apart otherwise.
    for (const Case &c : cases)
        EXPECT_EQ(squeezed(N::normalizeNumbers(c.in)), c.want) << c.in;
}

// The padding keeps an expansion apart from the text around it and can double up: "£1,000" gives
// two blanks before "pounds" because two passes each add their own. The ordinal words carry none.
// "1.2.3" is no amount, so it keeps its digits and just gains "dollars".
TEST(LuxTtsEnglishNormalizer, PassFunctionsKeepTheirPadding) {
    EXPECT_EQ(N::expandDollars("1.50"), " 1 dollar, 50 cents ");
    EXPECT_EQ(N::expandDollars("1.2.3"), " 1.2.3 dollars ");
    EXPECT_EQ(N::expandDollars("2"), " 2 dollars ");
    EXPECT_EQ(N::expandFraction(1, 2), " one half ");
    EXPECT_EQ(N::expandFraction(3, 5), " three fifth ");
    EXPECT_EQ(N::ordinalWords("1th"), "first");
    EXPECT_EQ(N::ordinalWords("th"), "th");
    EXPECT_EQ(N::expandNumber(1984), " nineteen eighty-four ");
    EXPECT_EQ(N::expandNumber(7), " seven ");
    EXPECT_EQ(N::normalizeNumbers("£1,000"), " one thousand  pounds");
    EXPECT_EQ(N::normalizeNumbers("3.14"), " three  point  fourteen ");
}

TEST(LuxTtsEnglishNormalizer, CardinalsAndOrdinals) {
    struct Case {
        std::int64_t n;
        const char *want;
    };
    // Naming the type on the first element lets the braced list deduce its element type; the later
    // rows then convert to it.
    for (const Case &c : {Case{0, "zero"},
                          {19, "nineteen"},
                          {40, "forty"},
                          {42, "forty-two"},
                          {305, "three hundred five"},
                          {1200007, "one million, two hundred thousand, seven"},
                          {2000000000000, "two trillion"},
                          {-7, "minus seven"}})
        EXPECT_EQ(N::cardinalWords(c.n), c.want) << c.n;
    for (const auto &[in, want] : {std::pair{"twenty-one", "twenty-first"},
                                   {"one hundred", "one hundredth"},
                                   {"twenty", "twentieth"},
                                   {"twelve", "twelfth"},
                                   {"seven", "seventh"}})
        EXPECT_EQ(N::ordinalize(in), want) << in;
}

// Abbreviations match whole words in either case: "stop" and "1st" hold "st" but stay as they are,
// while the hyphen in "co-op" ends a word and so "co" is expanded. The dot after "Dr" is left in
// place. For punctuation, three dots in a row become one ellipsis character.
TEST(LuxTtsEnglishNormalizer, AbbreviationsAndPunctuation) {
    for (const auto &[in, want] : {std::pair{"Dr. Smith", "doctor. Smith"},
                                   {"1st", "1st"},
                                   {"co-op", "company-op"},
                                   {"Mrs Brown and MR Jones", "misess Brown and mister Jones"},
                                   {"stop", "stop"},
                                   {"btw etc", "by the way et cetera"}})
        EXPECT_EQ(N::expandAbbreviations(in), want) << in;
    for (const auto &[in, want] : {std::pair{"Hello...", "Hello\u2026"},
                                   {"\u201CHi\u201D\uFF0Cok\u3002", "\"Hi\",ok."},
                                   {"it\u2019s \u2018so\u2019", "it's 'so'"},
                                   {"a\u00B7\u00B7\u00B7b\u22EFc", "a\u2026b\u2026c"},
                                   {"\uFF01\uFF1F\uFF1B\uFF1A\u3001", "!?;:,"}})
        EXPECT_EQ(N::mapPunctuations(in), want) << in;
}

} // namespace
} // namespace sonvale
