/*
 * Pins the spoken forms of whole numbers and of numbers with an ordinal suffix. The parse cases
 * pair an input with its exact words, or with nullopt where the parser must refuse the text. The
 * suffix decides how a digit string is read: 1000000th becomes "one millionth" by value, while a
 * plain run of five or more digits is spelled out digit by digit. The last test calls the
 * word-level ordinal helpers directly, with negative numbers and blank strings that never reach
 * them as a suffixed text here.
 */
#include "tn/en/Cardinal.hpp"
#include "tn/en/Ordinal.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

// Value or digit string is the choice tested here. Up to four digits without a leading zero are
// read by value, so 9999 is "nine thousand nine hundred and ninety nine", but 12345 is "one two
// three four five". A comma or a minus sign brings the value reading back for the same digits.
// Leading zeros are spoken in 007 and dropped in -007.
TEST(CardinalParse, WholeNumbersAndDigitStrings) {
    // Commas are removed wherever they stand between digits, without a check on group size, so
    // 1,2,3 is 123. Blanks around the number are trimmed, the no-break and the ideographic space
    // included.
    expect_parses(cardinal::parse, {{"0", "zero"},
                                    {"-0", "minus zero"},
                                    {"12", "twelve"},
                                    {" 42 ", "forty two"},
                                    {"\u00a042\u3000", "forty two"},
                                    {"1234", "one thousand two hundred and thirty four"},
                                    {"1,234", "one thousand two hundred and thirty four"},
                                    {"1,2,3", "one hundred and twenty three"},
                                    {"1,000,000", "one million"},
                                    {"12345", "one two three four five"},
                                    {"-12345", "minus twelve thousand three hundred and forty five"},
                                    {"12,345", "twelve thousand three hundred and forty five"},
                                    {"007", "zero zero seven"},
                                    {"00", "zero zero"},
                                    {"-007", "minus seven"},
                                    {"9999", "nine thousand nine hundred and ninety nine"}});
}

// Thousands set apart by blanks are one number; groups of three after a first group of three are numbers
// side by side unless a later one starts with a zero.
TEST(CardinalParse, ThousandsApartByBlanks) {
    // The first group may have one to three digits and each later one has exactly three. With a
    // first group of three, a later group must start with a zero to prove a single number: 150 000
    // passes through its 000 and 100 050 000 through its 050, while 101 102 is refused in the next
    // test.
    expect_parses(cardinal::parse, {{"12 500", "twelve thousand five hundred"},
                                    {"1 000", "one thousand"},
                                    {"1 250 000", "one million two hundred fifty thousand"},
                                    {"150 000", "one hundred fifty thousand"},
                                    {"-12 500", "minus twelve thousand five hundred"},
                                    {"100 050 000", "one hundred million fifty thousand"}});
}

TEST(CardinalParse, RejectsOtherTexts) {
    // Refusing matters as much as reading, since nullopt leaves the text to be read another way.
    // Groups set apart by blanks fail when a later one is not three digits long (12 50, 1 2345) or
    // when the first starts with a zero (012 500). Only ASCII digits count, so the Arabic-Indic
    // ones at the end are refused.
    expect_parses(cardinal::parse, {{"", std::nullopt},
                                    {"   ", std::nullopt},
                                    {"-", std::nullopt},
                                    {",", std::nullopt},
                                    {"1234,", std::nullopt}, // the comma is the sentence's ("It was 5, then 6")
                                    {",5", std::nullopt},
                                    {"-,", std::nullopt},
                                    {"+5", std::nullopt},
                                    {"12a", std::nullopt},
                                    {"1.5", std::nullopt},
                                    {"101 102", std::nullopt}, // two numbers side by side
                                    {"101 102 103", std::nullopt},
                                    {"12 50", std::nullopt},
                                    {"012 500", std::nullopt},
                                    {"1 2345", std::nullopt},
                                    {"--5", std::nullopt},
                                    {"\u0661\u0662", std::nullopt}});
}

TEST(CardinalParse, ValuesPastOneThousandQuintillion) {
    // Quintillion is the largest scale word, so the count before it can itself pass 999: 2
    // followed by 21 zeros is 2000 quintillions. A value reading stops at the unsigned 128-bit
    // limit and must give nullopt rather than wrap round. The same digits without commas need no
    // value, so they have no such limit.
    expect_parses(cardinal::parse,
                  {{"2,000,000,000,000,000,000,000", "two thousand quintillion"},
                   {"-1,000,000,000,000,000,000,000", "minus ten hundred quintillion"},
                   // one past the largest unsigned 128-bit value
                   {"340,282,366,920,938,463,463,374,607,431,768,211,456", std::nullopt},
                   // digit strings are read one by one however long they are
                   {"340282366920938463463374607431768211456",
                    "three four zero two eight two three six six nine two zero nine three eight four six three "
                    "four six three three seven four six zero seven four three one seven six eight two one one "
                    "four five six"}});
}

TEST(OrdinalParse, SuffixedNumbers) {
    // The suffix must fit the number: 11, 12 and 13 take "th" in spite of their last digit, and so
    // does 111, while 21 and 101 take "st". Unlike the cardinal reading, the words have no "and",
    // as in "one hundred first". Commas are dropped before the value is taken.
    expect_parses(ordinal::parse, {{"1st", "first"},
                                   {"2nd", "second"},
                                   {"3rd", "third"},
                                   {"11th", "eleventh"},
                                   {"12th", "twelfth"},
                                   {"13th", "thirteenth"},
                                   {"21st", "twenty first"},
                                   {"101st", "one hundred first"},
                                   {"111th", "one hundred eleventh"},
                                   {"0th", "zeroth"},
                                   {"1,000th", "one thousandth"},
                                   {"1000000th", "one millionth"},
                                   {"1000000000000000th", "one quadrillionth"},
                                   {" 40th\t", "fortieth"}});
}

TEST(OrdinalParse, WrongSuffixIsKeptAfterTheNumber) {
    // A suffix that does not fit is not corrected but spoken as written after the number. One and
    // two digits are then read by value, as in "ninety nine rd", and the longer numbers here digit
    // by digit: 1,001th loses its comma and becomes "one zero zero one th".
    expect_parses(ordinal::parse, {{"1th", "one th"},
                                   {"2st", "two st"},
                                   {"12nd", "twelve nd"},
                                   {"99rd", "ninety nine rd"},
                                   {"123th", "one two three th"},
                                   {"1,001th", "one zero zero one th"}});
}

TEST(OrdinalParse, RejectsOtherTexts) {
    // The suffix must be lower case and touch the digits, and no sign is allowed. In 1sth, taking
    // off "th" leaves "1s", which is no number. The last case is 2 to the power 63, one more than
    // a signed 64-bit integer can hold.
    expect_parses(ordinal::parse, {{"st", std::nullopt},
                                   {"t", std::nullopt},
                                   {"-1st", std::nullopt},
                                   {"1ST", std::nullopt},
                                   {"1 st", std::nullopt},
                                   {"1.5th", std::nullopt},
                                   {",th", std::nullopt},
                                   {"1sth", std::nullopt},
                                   {"9223372036854775808th", std::nullopt}});
}

TEST(OrdinalWords, FromCardinalWords) {
    // Negative values are handled here although the parser refuses "-1st".
    EXPECT_EQ(ordinal::number_to_ordinal_words(-7), "minus seventh");
    EXPECT_EQ(ordinal::number_to_ordinal_words(1000000000000000), "one quadrillionth");
    EXPECT_EQ(ordinal::number_to_ordinal_words(2000000000000000000), "two quintillionth");
    EXPECT_EQ(ordinal::number_to_ordinal_words(0), "zeroth");
    EXPECT_EQ(ordinal::number_to_ordinal_words(1000000000000), "one trillionth");
    // Only the last word changes, and the two blanks between the words come out as one.
    EXPECT_EQ(ordinal::cardinal_to_ordinal("twenty  one"), "twenty first");
    EXPECT_EQ(ordinal::cardinal_to_ordinal("one hundred"), "one hundredth");
    EXPECT_EQ(ordinal::cardinal_to_ordinal(""), "");
    // With no word to change, the input comes back as it was, blanks included.
    EXPECT_EQ(ordinal::cardinal_to_ordinal("  "), "  ");
}

} // namespace
} // namespace dictel::tn::en
