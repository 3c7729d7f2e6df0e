#include "tn/en/Range.hpp"
#include "tn/en/Telephone.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

TEST(RangeParse, EachForm) {
    expect_parses(range::parse, {{"5-10 kg", "five to ten kilograms"},
                                 {"10-20%", "ten to twenty percent"},
                                 {"$5-$10", "five dollars to ten dollars"},
                                 {"\u00a35-\u20ac10", "five pounds to ten euros"},
                                 {"5-10", "five - ten"},
                                 {"5 - 10", "five - ten"},
                                 {"2+3", "two plus three"},
                                 {"4x4", "four x four"},
                                 {"9:00-17:00", "nine o'clock to seventeen o'clock"},
                                 {"9am-5pm", "nine AM to five PM"},
                                 {"1990s-2000s", "nineteen nineties to two thousands"},
                                 {"'80s-'90s", "eighties to nineties"},
                                 {"'1980s-'1990s", "'nineteen eighties to 'nineteen nineties"},
                                 {"1990-2000", "nineteen ninety to two thousand"},
                                 {"1990-95", "nineteen ninety to ninety five"},
                                 {"1990-123456", "nineteen ninety to one two three four five six"},
                                 {"mid-1990s", "mid nineteen nineties"},
                                 {"mid-'1990s", "mid 'nineteen nineties"},
                                 {"mid-2024", "mid twenty twenty four"}});
}

TEST(RangeParse, RejectsOtherTexts) {
    expect_parses(range::parse, {{"$5-10", std::nullopt},
                                 {"2+a", std::nullopt},
                                 {"2+3-4", std::nullopt},
                                 {"4X4", std::nullopt},
                                 {"mid-abc", std::nullopt},
                                 {"-5", std::nullopt},
                                 {"5-", std::nullopt},
                                 {"a-b", std::nullopt},
                                 {"x-5 kg", std::nullopt},
                                 {"1990s-2000", std::nullopt},
                                 {"3x4-5", std::nullopt},
                                 {"", std::nullopt}});
}

TEST(TelephoneParse, DigitGroupsAndLetterWords) {
    expect_parses(telephone::parse,
                  {{"(555) 123-4567", "five five five, one two three, four five six seven"},
                   {"555-123-4567", "five five five, one two three, four five six seven"},
                   {"555.123.4567", "five five five, one two three, four five six seven"},
                   {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
                   {"+1 (555) 100-2000", "plus one, five five five, one zero zero, two zero zero zero"},
                   {"555-1234", "five five five, one two three four"},
                   {"555 12+34", "five five five, one two three four"},
                   {"1-800-CALL-NOW", "one, eight hundred, CALL NOW"},
                   {"CALL-1-800", "CALL one, eight hundred"},
                   {"1-800-055-FLOWERS", "one, eight hundred, fifty five, FLOWERS"}});
}

// Groups that only blanks set apart: a telephone number in its shapes, with a country code or after a
// trunk prefix; any other run of numbers is a list.
TEST(TelephoneParse, BlankSeparatedGroupsOnlyInATelephoneShape) {
    expect_parses(telephone::parse, {{"1990 2000 2010", std::nullopt},
                                     {"101 102 103", std::nullopt},
                                     {"1990 2000", std::nullopt}, // round numbers are counted
                                     {"1000 2000 3000 4000", std::nullopt},
                                     {"1234 567", std::nullopt},
                                     {"123 456 7890 1234", std::nullopt},
                                     {"555-123-4567 7 14 21", std::nullopt},
                                     {"(555) 123-4567 7 14", std::nullopt},
                                     {"555-1234 2024", std::nullopt}});
}

// Groups of four name a line or a card, read digit by digit.
TEST(TelephoneParse, GroupsOfFourDigits) {
    expect_parses(telephone::parse,
                  {{"9123 4567", "nine one two three, four five six seven"},
                   {"138 1234 5678", "one three eight, one two three four, five six seven eight"},
                   {"55 1234 5678", "five five, one two three four, five six seven eight"},
                   {"4111 1111 1111 1111", "four one one one, one one one one, one one one one, one one one one"},
                   {"3019 2020", "three zero one nine, two zero two zero"},
                   {"2019 2020", std::nullopt}, // years
                   {"(1234) 5678", std::nullopt},
                   {"1995 1996 1997 1998", std::nullopt}}); // years
    // After a label that names a code, years' groups are that code.
    expect_parses(telephone::parse, {{"Card 2019 2020", "Card two zero one nine, two zero two zero"},
                                     {"Phone: 1999 2001", "Phone: one nine nine nine, two zero zero one"},
                                     {"Card 2019", std::nullopt},
                                     {"Card 2019  2020", std::nullopt},
                                     {"In 2019 2020", std::nullopt}});
    // So are they after a telephone word and the words between it and the digits; groups that are no
    // years are left to the number's own shape, so that a label never takes part of a number.
    expect_parses(telephone::parse,
                  {{"Call 1800 1234", "Call one eight zero zero, one two three four"},
                   {"Call us on 1800 1234", "Call us on one eight zero zero, one two three four"},
                   {"hotline is 1300 1999", "hotline is one three zero zero, one nine nine nine"},
                   {"DIAL 2019 2020", "DIAL two zero one nine, two zero two zero"},
                   {"is 1300 1999", std::nullopt},
                   {"Call in 2019 2020", std::nullopt},
                   {"No. 1999 2000", std::nullopt}, // "No." reads as "number" before a number of its own
                   {"Tel. 0171 1234", std::nullopt},
                   {"Call 4111 1111", std::nullopt}});
}

// One point between digits is a decimal, not a telephone number.
TEST(TelephoneParse, OnePointIsADecimal) {
    expect_parses(telephone::parse, {{"12345.67", std::nullopt},
                                     {"555.1234", std::nullopt},
                                     {"555.123.4567", "five five five, one two three, four five six seven"}});
}

// A bracket stands only around the area code, first or after the country code; any other bracket
// belongs to the words around the number.
TEST(TelephoneParse, BracketsOnlyAroundTheAreaCode) {
    expect_parses(telephone::parse, {{"(555-123-4567) 7 14 21", std::nullopt},
                                     {"(555-123-4567) 1234", std::nullopt},
                                     {"555 (123) 4567", std::nullopt},
                                     {"() 555-123-4567", std::nullopt},
                                     {"1 (555) 123-4567", std::nullopt},
                                     {"+1 2 (555) 123-4567", std::nullopt}});
}

TEST(TelephoneParse, RejectsOtherTexts) {
    expect_parses(telephone::parse, {{"555-123", std::nullopt},
                                     {"555-1234 (", std::nullopt}, // the bracket opens the words after it
                                     {"(555-123-4567)", std::nullopt},
                                     {"7 14 21 28 35 42", std::nullopt}, // a list of numbers
                                     {"5551234567", std::nullopt},
                                     {"1-800-Call-Now", std::nullopt},
                                     {"555-123-4567 x89", std::nullopt},
                                     {"+", std::nullopt},
                                     {"", std::nullopt},
                                     {"1-800-CALL--NOW", std::nullopt}});
    EXPECT_EQ(telephone::split_phone_groups("(12)a3--4"), (std::vector<std::string>{"12", "3", "4"}));
    EXPECT_EQ(telephone::spell_digit_group("100"), "one zero zero");
}

} // namespace
} // namespace dictel::tn::en
