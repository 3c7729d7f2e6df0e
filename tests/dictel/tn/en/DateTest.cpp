/*
 * Pins how years, decades, written and numeric dates, quarters and eras are spoken, and which
 * similar texts the date reader must refuse. Month names come out in full and in lower case
 * however they were written. The order of the parts in the input shapes the phrase: month first
 * gives "january fifth", day first gives "the fifth of january". The final test checks the helpers
 * for single fields, which are sometimes more lenient than the whole-date cases.
 */
#include "tn/en/Date.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

TEST(DateVerbalizeYear, EveryBranch) {
    // A year is normally split before its last two digits and each half read as a number: 1995 is
    // 19 and 95, and 105 is 1 and "oh five". Whole thousands, and 2000 to 2009, are read as plain
    // numbers instead, so 2009 is "two thousand nine" but 2010 is "twenty ten". When the last half
    // is 00 it becomes "hundred", as in 2100. The split also holds for large values: 12345 is 123
    // and 45, and the largest 32-bit value is 42949672 and 95.
    const std::pair<uint32_t, std::string_view> cases[] = {
        {0, "zero"},
        {7, "seven"},
        {99, "ninety nine"},
        {500, "five hundred"},
        {105, "one oh five"},
        {450, "four fifty"},
        {1000, "one thousand"},
        {1066, "ten sixty six"},
        {1900, "nineteen hundred"},
        {1905, "nineteen oh five"},
        {1995, "nineteen ninety five"},
        {2000, "two thousand"},
        {2001, "two thousand one"},
        {2009, "two thousand nine"},
        {2010, "twenty ten"},
        {2024, "twenty twenty four"},
        {2100, "twenty one hundred"},
        {2105, "twenty one oh five"},
        {3000, "three thousand"},
        {12345, "one hundred twenty three forty five"},
        {4294967295, "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"}};
    for (const auto &[year, words] : cases)
        EXPECT_EQ(date::verbalize_year(year), words) << year;
}

TEST(DateParse, Decades) {
    // The decade is read as a year or a two-digit number and its last word made plural: 1990 gives
    // "nineteen ninety", then "nineteen nineties". The number must be a multiple of ten, which
    // rules out 1905s, and 00s has no plural to use. The "s" must be lower case; a blank may stand
    // before it, but no apostrophe. An apostrophe in front stands for the missing century before
    // two digits and is dropped, so '90s and 90s read alike.
    expect_parses(date::parse, {{"1990s", "nineteen nineties"},
                                {"1990 s", "nineteen nineties"},
                                {" 1990s ", "nineteen nineties"},
                                {"'90s", "nineties"},
                                {"90s", "nineties"},
                                {"1900s", "nineteen hundreds"},
                                {"2000s", "two thousands"},
                                {"2010s", "twenty tens"},
                                {"1000s", "one thousands"},
                                {"10s", "tens"},
                                {"1990S", std::nullopt},
                                {"1990's", std::nullopt},
                                {"1905s", std::nullopt},
                                {"00s", std::nullopt},
                                {"'00s", std::nullopt},
                                {"'s", std::nullopt},
                                // Before a whole year the apostrophe is a quote mark: the decade is read
                                // and the mark stays before its words.
                                {"'1990s", "'nineteen nineties"},
                                {"'1990 s", "'nineteen nineties"},
                                {"'2000s", "'two thousands"},
                                {"'1905s", std::nullopt},
                                {"'0990s", std::nullopt},
                                {"'990s", std::nullopt},
                                {"''1990s", std::nullopt},
                                {"0990s", std::nullopt}});
}

TEST(DateParse, WordDates) {
    // A comma after the day is carried into the words, so "January 5, 2020" and "January 5 2020"
    // differ by that comma alone. Month names and their short forms are matched in any case, but a
    // leading "the" must be lower case and goes only with the day-first order. "January 2020" is
    // refused because 2020 cannot be a day. A two-digit year is refused here, although the numeric
    // form 1/5/20 takes one.
    expect_parses(date::parse, {{"January 5, 2020", "january fifth, twenty twenty"},
                                {"January 5th, 2020.", "january fifth, twenty twenty"},
                                {"January 5 2020", "january fifth twenty twenty"},
                                {"Jan 5 2020", "january fifth twenty twenty"},
                                {"Jan. 5", "january fifth"},
                                {"Sept 21", "september twenty first"},
                                {"5 January 2020", "the fifth of january twenty twenty"},
                                {"5-Jan-2020", "the fifth of january twenty twenty"},
                                {"the 5th January", "the fifth of january"},
                                {"31 DEC", "the thirty first of december"},
                                {"January 2020", std::nullopt},
                                {"the 5th of January", std::nullopt},
                                {"The 5th January", std::nullopt},
                                {"the January 5", std::nullopt},
                                {"January 32", std::nullopt},
                                {"January 5 20", std::nullopt}});
}

TEST(DateParse, NumericDates) {
    // The first number is the month if it can be one, with dots as well as slashes, so 5.1.2020 is
    // the first of May. Only when it is above 12 is it taken as the day: 13/05/2020 becomes "the
    // thirteenth of may". With a four-digit year in front the order is fixed as year, month, day,
    // so 2020-13-05 is refused rather than swapped. Years have two or four digits; 205 is refused,
    // and 05 keeps its zero as "zero five".
    expect_parses(date::parse, {{"1/5/05", "january fifth zero five"},
                                {"1/5/20", "january fifth twenty"},
                                {"01/05/2020", "january fifth twenty twenty"},
                                {"12/13/2020", "december thirteenth twenty twenty"},
                                {"13/12/2020", "the thirteenth of december twenty twenty"},
                                {"13/05/2020", "the thirteenth of may twenty twenty"},
                                {"5.1.2020", "may first twenty twenty"},
                                {"2020/01/05", "january fifth twenty twenty"},
                                {"2020.01.05", "january fifth twenty twenty"},
                                {"2020-01-05", "january fifth twenty twenty"},
                                {"Jan/5/20", "january fifth twenty"},
                                {"1 / 5 / 2020", "january fifth twenty twenty"},
                                {"1/5/205", std::nullopt},
                                {"13/13/2020", std::nullopt},
                                {"0/5/2020", std::nullopt},
                                {"12/32/2020", std::nullopt},
                                {"2020-13-05", std::nullopt},
                                {"1/5/2020/7", std::nullopt},
                                {"Jan/5/205", std::nullopt}});
}

TEST(DateParse, QuartersErasAndBareYears) {
    // A quarter puts its number, 1 to 4, before the Q in either case, with a year of two or four
    // digits. An era needs a blank after the year and loses its points, and it allows years that
    // are refused when bare, such as 500 or 2000. A bare year must have four digits, no leading
    // zero and not be a whole hundred, so 1900, 2000 and 2100 give nullopt while 1905 and 2005 are
    // read.
    expect_parses(date::parse, {{"1Q2020", "the first quarter of twenty twenty"},
                                {"3q 21", "the third quarter of twenty one"},
                                {"4q2021", "the fourth quarter of twenty twenty one"},
                                {"5Q2020", std::nullopt},
                                {"1Q202", std::nullopt},
                                {"Q1 2020", std::nullopt},
                                {"500 BC", "five hundred BC"},
                                {"44 BC", "forty four BC"},
                                {"2000 B.C.", "two thousand BC"},
                                {"1066 a.d.", "ten sixty six AD"},
                                {"1066 Ad", "ten sixty six AD"},
                                {"500BC", std::nullopt},
                                {"x BC", std::nullopt},
                                {"1999", "nineteen ninety nine"},
                                {"2005", "two thousand five"},
                                {"1905", "nineteen oh five"},
                                {"1066", "ten sixty six"},
                                {"2000", std::nullopt},
                                {"1900", std::nullopt},
                                {"2100", std::nullopt},
                                {"0999", std::nullopt},
                                {"999", std::nullopt}});
}

TEST(DateHelpers, FieldsAndWords) {
    // The day helper ignores whether the suffix fits the number, while the ordinal reader would
    // keep "th" as a spoken word.
    EXPECT_EQ(date::parse_day("1th"), 1u);
    EXPECT_EQ(date::parse_day(" 22 "), 22u);
    // Suffixes are stripped repeatedly, not just once.
    EXPECT_EQ(date::parse_day("3rdrd"), 3u);
    EXPECT_EQ(date::parse_day("0"), std::nullopt);
    EXPECT_EQ(date::parse_day("st"), std::nullopt);
    // Too large for 32 bits, so this must end in nullopt and not wrap round to a day that looks
    // valid.
    EXPECT_EQ(date::parse_day("99999999999"), std::nullopt);
    // Blanks and points around the name are removed and case is ignored, but the rest must be a
    // known form: "Janu" is not accepted as a mere beginning of January.
    EXPECT_EQ(date::parse_month(" SEPT.. "), "september");
    EXPECT_EQ(date::parse_month("Janu"), std::nullopt);
    // The leading zero is spoken here, unlike "oh five" inside a longer year.
    EXPECT_EQ(date::parse_year_field("05"), "zero five");
    EXPECT_EQ(date::parse_year_field("+5"), std::nullopt);
    EXPECT_EQ(date::month_num_name(13), std::nullopt);
    // This is the refusal that fits the 00s cases above: "zero" has no decade plural.
    EXPECT_EQ(date::pluralize_decade_word("zero"), std::nullopt);
    // Without a year the phrase is returned unchanged, even with the last argument true, so no
    // stray comma is left at its end.
    EXPECT_EQ(date::with_year("may first", std::nullopt, true), "may first");
}

} // namespace
} // namespace dictel::tn::en
