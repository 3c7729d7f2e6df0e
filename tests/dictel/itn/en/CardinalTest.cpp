/*
 * Checks the reader that turns English number words into integers. A small table type holds phrase
 * and expected text, and most tests run such a table through one of two readers: the plain one,
 * which adds and multiplies, and the aviation one, which joins number groups as digits. The class
 * parser takes a reader as an argument and adds sign handling and the words it leaves as they are.
 * The last test feeds the other engine's number words back in and expects the number it started
 * from. Results are compared as text, with "nothing" for a phrase that is no number.
 */
#include "itn/en/Cardinal.hpp"
#include "tn/en/NumberWords.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace dictel::itn::en::cardinal {
namespace {

// Comparing decimal text lets a table expect values too large for a 64-bit literal, and puts an
// empty result into the same column as a number.
std::string shown(const std::optional<Int128> &value) {
    return value ? to_decimal(*value) : "nothing";
}

struct Case {
    std::string text;
    std::string want; // the value in decimal, or "nothing"
};

// Eight groups of 999 give 10^24 - 1, which needs more than 64 bits. The literals are joined
// without a separator, so the blank at the end of each piece is needed to keep words apart.
const std::string nines_to_sextillions =
    "nine hundred ninety nine sextillion nine hundred ninety nine quintillion nine hundred ninety nine "
    "quadrillion nine hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine "
    "million nine hundred ninety nine thousand nine hundred ninety nine";

// Puts one blank between copies and none at either end. Zero times gives an empty string.
std::string repeated(const std::string &word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += (i ? " " : "") + word;
    return out;
}

// Without a scale word tens and units add up, so "seventeen fifty" is 17 + 50 = 67, while a run of
// single digits is read as digits. A scale multiplies only the number collected since the last
// one: "five thousand million" is 5000 + 1000000 = 1005000.
TEST(SpokenCardinal, OrdinaryReading) {
    const Case cases[] = {
        {"twenty one", "21"},
        {"one hundred and twenty one", "121"},
        {"a hundred", "100"},
        {"hundred", "100"},
        {"thousand", "1000"},
        {"Twenty  One", "21"},
        {"one two three", "123"},
        {"oh seven", "7"},
        {"zero zero seven", "7"},
        {"oh", "nothing"},
        {"zero", "0"},
        {"nineteen hundred thousand", "2900"}, // year form: 1900 + 1000
        {"fifteen hundred", "1500"},
        {"nineteen hundred eighty four", "1984"},
        {"nineteen hundred oh five", "1905"},
        {"twenty hundred five", "2005"},
        {"nine hundred five", "905"}, // no year form below eleven
        {"seventeen fifty", "67"},
        {"twenty twenty", "40"},
        {"one twenty", "21"},
        {"five thousand million", "1005000"},
        {"two hundred fifty thousand", "250000"},
        {"two lakh", "200000"},
        {"three crore five lakh", "30500000"},
        {"one point five", "nothing"},
        {"twenty one apples", "nothing"},
        {"", "nothing"},
        {"a and", "nothing"},
        {"minus five", "nothing"}, // signs belong to the class parser
    };
    for (const Case &c : cases)
        EXPECT_EQ(shown(words_to_number(c.text)), c.want) << c.text;
}

TEST(SpokenCardinal, LargeValuesAreExactOrNothing) {
    // The rows sit on both sides of the 128-bit limit. Each "hundred" multiplies by 100, so
    // nineteen of them make 10^38, which fits, and twenty make 10^40, which does not. Likewise 38
    // nines fit and 39 do not. An overflow must give nothing, not a wrapped value.
    const Case cases[] = {
        {nines_to_sextillions, "999999999999999999999999"}, // 39 words, beyond 64 bits
        {"one sextillion", "1000000000000000000000"},
        {"ten quintillion", "10000000000000000000"},
        {"one " + repeated("hundred", 19), "100000000000000000000000000000000000000"}, // 10^38
        {"one " + repeated("hundred", 20), "nothing"},                                 // 10^40
        {repeated("nine", 38), std::string(38, '9')},
        {repeated("nine", 39), "nothing"},
        {repeated("hundred", 19) + " sextillion", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shown(words_to_number(c.text)), c.want) << c.text;
}

// Groups are written side by side here: "seventeen fifty" is 17 then 50, so 1750, and "twenty one
// zero" is 21 then 0, so 210. "hundred" and "thousand" still multiply.
TEST(SpokenCardinal, AviationReading) {
    const Case cases[] = {
        {"seventeen fifty", "1750"},
        {"two thousand", "2000"},
        {"one twenty one", "121"},
        {"twenty one zero", "210"},
        {"twenty one", "21"},
        {"one two three", "123"},
        {"five", "5"},
        {"twenty", "20"},
        {"one hundred twenty", "120"},
        {"apples", "nothing"},
        {"one apple", "nothing"},
        {"", "nothing"},
        {repeated("ninety nine", 20), "nothing"}, // 40 digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(shown(words_to_number_aviation(c.text)), c.want) << c.text;
}

TEST(SpokenCardinal, DigitWords) {
    EXPECT_EQ(single_digit_char("o"), '0');
    EXPECT_EQ(single_digit_char("oh"), '0');
    EXPECT_EQ(single_digit_char("zero"), '0');
    EXPECT_EQ(single_digit_char("nine"), '9');
    EXPECT_EQ(single_digit_char("ten"), std::nullopt);
    EXPECT_EQ(single_digit_char("Nine"), std::nullopt); // callers lower-case first
}

// A lone "zero" stays a word, and so does a capitalised "Twelve", while "twelve" becomes 12. The
// sign words match in either case, but need a number after them.
TEST(SpokenCardinal, ClassParserSignsAndKeptWords) {
    const Case cases[] = {
        {"zero", "zero"},
        {" Zero ", "Zero"},
        {"Twelve", "Twelve"},
        {"TWELVE", "TWELVE"},
        {"twelve", "12"},
        {"Twelve apples", "nothing"},
        {"minus five", "-5"},
        {"Negative Twenty", "-20"},
        {"minus", "nothing"},
        {"minus ", "nothing"},
        {"plus five", "nothing"},
        {"  two hundred and five ", "205"},
        {"minus " + nines_to_sextillions, "-999999999999999999999999"},
        {"one " + repeated("hundred", 20), "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_with_reading(c.text, words_to_number).value_or("nothing"), c.want) << c.text;
    EXPECT_EQ(parse_with_reading("seventeen fifty", words_to_number_aviation), "1750");
    // The sign is put in front of whatever the given reader returns, here 17 + 50 = 67.
    EXPECT_EQ(parse_with_reading("minus seventeen fifty", words_to_number), "-67");
}

// The written-to-spoken engine's number words read back to their value: a cheap oracle that catches
// drift between the two engines' vocabularies.
TEST(SpokenCardinal, NumberWordsOfTheOtherEngineReadBackToThemselves) {
    // ASSERT ends the test at the first mismatch, so one changed word does not report thousands of
    // failures.
    for (int64_t n = 0; n <= 100000; ++n)
        ASSERT_EQ(shown(words_to_number(tn::en::number_to_words(n))), std::to_string(n)) << n;
    // The fixed seed makes each run check the same numbers, so a failure can be repeated.
    std::mt19937_64 random(64);
    for (int i = 0; i < 2000; ++i) {
        // The first shift clears the top bit, so the cast cannot give a negative number. The
        // second drops 0 to 62 more bits, which spreads the samples over short and long numbers
        // instead of nearly all huge ones.
        const auto n = static_cast<int64_t>((random() >> 1) >> (random() % 63));
        ASSERT_EQ(shown(words_to_number(tn::en::number_to_words(n))), std::to_string(n)) << n;
        // With "and" after the hundreds ("one hundred and five"), which the reader drops.
        ASSERT_EQ(shown(words_to_number(tn::en::number_to_words_and(static_cast<uint64_t>(n)))), std::to_string(n))
            << n;
    }
    ASSERT_EQ(shown(words_to_number(tn::en::number_to_words(INT64_MAX))), std::to_string(INT64_MAX));
    // This value is above INT64_MAX, so it reads back only if the reader's result is wider than a
    // signed 64-bit integer.
    ASSERT_EQ(shown(words_to_number(tn::en::number_to_words_and(UINT64_MAX))), std::to_string(UINT64_MAX));
}

} // namespace
} // namespace dictel::itn::en::cardinal
