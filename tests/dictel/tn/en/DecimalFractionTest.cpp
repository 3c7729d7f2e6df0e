/*
 * Checks the decimal and fraction readers directly, without the sentence normalizer that chooses
 * between readers, so a failure here points at a single reader. The tables pair a written text
 * with its expected words, or with std::nullopt where the reader must decline the whole text.
 * Accepted and declined forms are kept in separate tests, because widening what a reader takes can
 * break the second kind while the first still passes. The last test calls the fraction reader's
 * inner step, whose flag changes the wording of one half.
 */
#include "tn/en/Decimal.hpp"
#include "tn/en/Fraction.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

// The part before the point reads as one number, without "and", while the digits after it read one
// by one. Zeros therefore count: "0.05" keeps the zero after its point and " 2.50 " its last one.
// An absent whole part adds no word, so ".5" is "point five", not "zero point five".
TEST(DecimalParse, NumbersWithAPoint) {
    // The long case has the largest signed 64-bit value before its point; the rejecting test holds
    // the next value up.
    expect_parses(decimal::parse, {{"3.14", "three point one four"},
                                   {"-3.14", "minus three point one four"},
                                   {".5", "point five"},
                                   {"-.5", "minus point five"},
                                   {"0.05", "zero point zero five"},
                                   {" 2.50 ", "two point five zero"},
                                   {"38,654.42", "thirty eight thousand six hundred fifty four point four two"},
                                   {"-1,250.75", "minus one thousand two hundred fifty point seven five"},
                                   {"1,000.5", "one thousand point five"},
                                   {"9223372036854775807.1", "nine quintillion two hundred twenty three quadrillion "
                                                             "three hundred seventy two trillion thirty six billion "
                                                             "eight hundred fifty four million seven hundred seventy "
                                                             "five thousand eight hundred seven point one"}});
}

// A scale lets a number without a point through: "2 million" reads here, though a bare "2" does
// not. A scale word is spoken after the number and may touch it ("1.5billion"), but a capital
// letter is kept as a letter and needs a blank before it.
TEST(DecimalParse, ScaleWordsAndLetters) {
    expect_parses(decimal::parse, {{"1.5 billion", "one point five billion"},
                                   {"1.5billion", "one point five billion"},
                                   {"2 million", "two million"},
                                   {"-2 million", "minus two million"},
                                   {"4 trillion", "four trillion"},
                                   {"7 quadrillion", "seven quadrillion"},
                                   {"3 quintillion", "three quintillion"},
                                   {"1.5 thousand", "one point five thousand"},
                                   {"1.5 K", "one point five K"},
                                   {"5 K", "five K"},
                                   {"2 B", "two B"},
                                   {"3 G", "three G"},
                                   {"4  M", "four M"},
                                   {"12.34 T", "twelve point three four T"}});
}

// Commas must part groups of exactly three digits after a first group of one to three, which rules
// out "1,00.5" and "1000,000.5". Scales match by case, so "1.5 b" and "1.5 Billion" fail, and a
// scale with no digits before it is no number.
TEST(DecimalParse, RejectsOtherTexts) {
    expect_parses(decimal::parse, {{"", std::nullopt},
                                   {"2", std::nullopt},
                                   {"1.5K", std::nullopt},
                                   {"1.5 b", std::nullopt},
                                   {"billion", std::nullopt},
                                   {"K", std::nullopt},
                                   {" K", std::nullopt},
                                   {"1.", std::nullopt},
                                   {"1.2.3", std::nullopt},
                                   {"+1.5", std::nullopt},
                                   {"1,00.5", std::nullopt},
                                   {",100.5", std::nullopt},
                                   {"1000,000.5", std::nullopt},
                                   {"--1.5", std::nullopt},
                                   {"1.5 Billion", std::nullopt},
                                   {"x million", std::nullopt},
                                   {"- million", std::nullopt},
                                   {"9223372036854775808.5", std::nullopt},
                                   {"9223372036854775808 million", std::nullopt}});
}

// The lower number reads as an ordinal, plural unless the upper one is 1: "5/8" gives "five
// eighths". Below the line, 2 and 4 have their own words, half and quarter, and 1 reads as "over
// one".
TEST(FractionParse, SimpleFractions) {
    // An ordinal ending on the lower number is dropped in either case before the word is chosen,
    // so "1/4th" is still "one quarter". A leading plus is accepted and not spoken, unlike in the
    // decimal reader.
    expect_parses(fraction::parse, {{"1/2", "one half"},
                                    {"3/4", "three quarters"},
                                    {"1/3", "one third"},
                                    {"2/3", "two thirds"},
                                    {"1/4", "one quarter"},
                                    {"2/2", "two halves"},
                                    {"5/8", "five eighths"},
                                    {"3/16", "three sixteenths"},
                                    {"1/8", "one eighth"},
                                    {"7/1", "seven over one"},
                                    {"1/0", "one zeroth"},
                                    {"1/21st", "one twenty first"},
                                    {"1/4th", "one quarter"},
                                    {"1/2nd", "one half"},
                                    {"1/8TH", "one eighth"},
                                    {"3 / 4", "three quarters"},
                                    {"+3/4", "three quarters"}});
}

// A whole number before the fraction is joined to it by "and", and one half then becomes "a half".
// In "3 1 / 2" the blanks around the slash must not be mistaken for the one after the whole
// number.
TEST(FractionParse, SignedAndMixed) {
    expect_parses(fraction::parse, {{"-1/2", "minus one halves"},
                                    {"1/-2", "one minus second"},
                                    {"1 1/2", "one and a half"},
                                    {"2 3/4", "two and three quarters"},
                                    {"1 1/3", "one and one third"},
                                    {"10 1/100", "ten and one one hundredth"},
                                    {"-1 1/2", "minus one and a half"},
                                    {"3 1 / 2", "three and a half"}});
}

// The reader must use up the whole text: a second slash or a trailing word makes it decline
// instead of reading the front part. Both sides of the slash need digits, so an ending alone, as
// in "1/st", is not enough.
TEST(FractionParse, RejectsOtherTexts) {
    expect_parses(fraction::parse, {{"", std::nullopt},
                                    {"12", std::nullopt},
                                    {"1/2/3", std::nullopt},
                                    {"x/2", std::nullopt},
                                    {"1 / 2 cups", std::nullopt},
                                    {"/2", std::nullopt},
                                    {"1/", std::nullopt},
                                    {"1/st", std::nullopt},
                                    {"1/-2nd", std::nullopt},
                                    {"1/2\u00e9", std::nullopt}, // the last two bytes are one letter, not a suffix
                                    {"a 1/2", std::nullopt},
                                    {"1 x/2", std::nullopt},
                                    {"9223372036854775808/2", std::nullopt}});
}

// The flag changes only an upper number of 1 over 2: "3/2" stays "three halves" even when it is
// set.
TEST(FractionParseSimple, HalfOnlyInMixedNumbers) {
    EXPECT_EQ(fraction::parse_simple("1/2", true), "a half");
    EXPECT_EQ(fraction::parse_simple("1/2", false), "one half");
    EXPECT_EQ(fraction::parse_simple("3/2", true), "three halves");
    EXPECT_EQ(fraction::parse_simple(" 1 / 3 ", false), "one third");
    EXPECT_EQ(fraction::parse_simple("12", false), std::nullopt);
}

} // namespace
} // namespace dictel::tn::en
