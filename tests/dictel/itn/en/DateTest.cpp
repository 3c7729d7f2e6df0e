/*
 * Checks the reader that turns spoken dates into short written ones, and the helpers for years,
 * days and months. One table covers the whole parser, grouped by the form of the phrase: quarters,
 * eras, decades, day first, month first and bare years. The second test calls the helpers
 * directly, since they accept phrases that the whole parser turns down.
 */
#include "itn/en/Date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::date {
namespace {
namespace date_test {

struct Case {
    std::string text, want;
};

// Month names come back as they were typed, so "MARCH" stays in capitals. After a month, a single
// small number is a day, as in "march five", but two words such as "twenty five" are a century and
// a year: 20 * 100 + 5 = 2005.
TEST(SpokenDate, Stages) {
    const Case cases[] = {
        // quarters
        {"first quarter of twenty twenty four", "Q1 2024"},
        {"second quarter of nineteen ninety", "Q2 1990"},
        {"fourth quarter of two thousand and five", "Q4 2005"},
        {"third quarter of apples", "nothing"},
        // eras
        {"one b c", "1BC"},
        {"five hundred b c", "500BC"},
        {"nineteen ninety a d", "1990AD"},
        {"forty four bc", "4004BC"}, // two words: century forty, year four
        {"two thousand ad", "2000AD"},
        {"one sextillion bc", "1000000000000000000000BC"},
        // decades
        {"eighties", "80s"},
        {"nineteen eighties", "1980s"},
        {"twenty one twenties", "2120s"},
        {"the eighties", "nothing"},
        // day of the month first
        {"the fifth of march", "5 march"},
        {"the fifth of March twenty twenty four", "5 March 2024"},
        {"the twenty first of july nineteen sixty nine", "21 july 1969"},
        {"the fifth of marching", "nothing"},
        // month and year, month and day
        {"march twenty twenty four", "march 2024"},
        {"march twenty five", "march 2005"},
        {"March fifth", "March 5"},
        {"march fifth", "march 5"},
        {"MARCH fifth twenty twenty four", "MARCH 5 2024"},
        {"march twenty first twenty twenty four", "march 21 2024"},
        {"march thirty ninth", "march 39"}, // an ordinal day has no range check
        {"march thirty two", "nothing"},
        {"march five", "march 5"},
        {"march thirty first nineteen ninety", "march 31 1990"},
        {"march thirty one nineteen ninety", "march 31 1990"}, // no year from words that would be added up
        {"march", "nothing"},
        // years alone
        {"nineteen eighty four", "1984"},
        {"twenty twenty four", "2024"},
        {"twenty ten", "2010"},
        {"twenty twenty", "nothing"},
        {"nineteen oh five", "1905"},
        {"two thousand and five", "2005"},
        {"two thousand", "2000"},
        {"two thousand apples", "nothing"},
        {"nineteen hundred", "nothing"}, // two words, the second no teen or tens word
        {"nineteen hundred and five", "1905"},
        {"five", "nothing"},
        {"", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// The helper is wider than the date parser: "nineteen hundred" is 1900 here, while as a complete
// date phrase it gives nothing. "fifty" alone is no year in either.
TEST(SpokenDate, YearNumbers) {
    EXPECT_EQ(parse_year_number("nineteen eighty four"), 1984);
    EXPECT_EQ(parse_year_number("twenty five"), 2005);
    EXPECT_EQ(parse_year_number("nineteen hundred"), 1900);
    EXPECT_EQ(parse_year_number("one thousand"), 1000);
    EXPECT_EQ(parse_year_number("one thousand nine"), 1009);
    EXPECT_EQ(parse_year_number("two thousand and and five"), 2005);
    EXPECT_EQ(parse_year_number("nineteen oh five"), 1905);
    EXPECT_EQ(parse_year_number("nineteen oh one hundred"), std::nullopt); // one digit after "oh"
    EXPECT_EQ(parse_year_number("twelve oh seven five"), std::nullopt);
    EXPECT_EQ(parse_year_number("nineteen ninety nine a"), std::nullopt); // "a" is a word of the sentence
    EXPECT_EQ(parse_year_number("fifty"), std::nullopt);
    EXPECT_EQ(parse_year_number(""), std::nullopt);
    // Sums past the signed 64-bit range give nothing.
    EXPECT_EQ(parse_year_number("two thousand nine quintillion two hundred twenty three quadrillion three hundred "
                                "seventy two trillion thirty six billion eight hundred fifty four million seven "
                                "hundred seventy five thousand"),
              std::nullopt);
    // Ten quintillion is 10^19, past the signed 64-bit limit of about 9.22 * 10^18 by itself. In
    // the phrase above, the part after "two thousand" still fits as 9223372036854775000, and only
    // adding 2000 passes the limit.
    EXPECT_EQ(parse_year_number("nineteen oh ten quintillion"), std::nullopt);
    EXPECT_EQ(parse_day_of_month("21st"), 21);
    // The suffix alone holds no digits, so there is no day to return.
    EXPECT_EQ(parse_day_of_month("th"), std::nullopt);
    EXPECT_EQ(find_month("may"), "may");
    // The lookup matches lower case only, although the date parser accepts "March", so a caller
    // has to lower-case the word for the lookup and keep the original for its output.
    EXPECT_EQ(find_month("May"), std::nullopt);
}

} // namespace date_test
} // namespace
} // namespace dictel::itn::en::date
