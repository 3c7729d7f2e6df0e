// Inputs at and past the readers' ranges: every parser answers or gives nothing, and never reads out
// of bounds (this file is also run under the address and undefined-behaviour sanitizers).
#include "tn/en/Address.hpp"
#include "tn/en/Cardinal.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Decimal.hpp"
#include "tn/en/Electronic.hpp"
#include "tn/en/Fraction.hpp"
#include "tn/en/Math.hpp"
#include "tn/en/Measure.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Range.hpp"
#include "tn/en/Roman.hpp"
#include "tn/en/Serial.hpp"
#include "tn/en/Telephone.hpp"
#include "tn/en/Time.hpp"
#include "tn/en/Whitelist.hpp"
#include "tn/en/Word.hpp"

#include "ParseCases.hpp"

#include <limits>

namespace dictel::tn::en {
namespace {

using testing::expect_parses;
using testing::Parser;

TEST(HostileInput, OverflowingNumbers) {
    expect_parses(cardinal::parse,
                  {{"1,234,567,890,123,456,789,012,345",
                    "one million two hundred thirty four thousand five hundred sixty seven quintillion eight hundred "
                    "ninety quadrillion one hundred twenty three trillion four hundred fifty six billion seven "
                    "hundred eighty nine million twelve thousand three hundred and forty five"},
                   {"2,000,000,000,000,000,000,000", "two thousand quintillion"},
                   {"-99999999999999999999999999999999999999999999", std::nullopt}});
    EXPECT_EQ(number_to_words_and(std::numeric_limits<uint128>::max()).substr(0, 19), "three hundred forty");
    expect_parses(ordinal::parse, {{"99999999999999999999st", std::nullopt}});
    expect_parses(decimal::parse,
                  {{"99999999999999999999.5", std::nullopt}, {"-99999999999999999999 billion", std::nullopt}});
    expect_parses(fraction::parse, {{"1/99999999999999999999", std::nullopt},
                                    {"99999999999999999999 1/2", std::nullopt},
                                    {"-9223372036854775808/-9223372036854775808",
                                     "minus nine quintillion two hundred twenty three quadrillion three hundred "
                                     "seventy two trillion thirty six billion eight hundred fifty four million "
                                     "seven hundred seventy five thousand eight hundred eight minus nine "
                                     "quintillion two hundred twenty three quadrillion three hundred seventy two "
                                     "trillion thirty six billion eight hundred fifty four million seven hundred "
                                     "seventy five thousand eight hundred eighths"}});
    expect_parses(math::parse, {{"99999999999999999999=1", std::nullopt}});
}

TEST(HostileInput, OverflowingQuantitiesAndClockValues) {
    const std::string forty_digits(40, '9');
    expect_parses(money::parse, {{"$" + forty_digits, std::nullopt},
                                 {"$" + forty_digits + ".50", std::nullopt},
                                 {"$" + forty_digits + "M", std::nullopt},
                                 {"$1." + forty_digits, "one point " + spell_digits(forty_digits) + " dollars"},
                                 {"$9223372036854775807", "nine quintillion two hundred twenty three quadrillion "
                                                          "three hundred seventy two trillion thirty six billion "
                                                          "eight hundred fifty four million seven hundred seventy "
                                                          "five thousand eight hundred and seven dollars"}});
    expect_parses(measure::parse, {{forty_digits + " m", std::nullopt},
                                   {forty_digits + ".5 m", std::nullopt},
                                   {forty_digits + "x2 m2", std::nullopt},
                                   {forty_digits + ".5x", std::nullopt},
                                   {forty_digits + " million km", std::nullopt},
                                   {forty_digits + "/s", std::nullopt}});
    expect_parses(time::parse, {{"999999999999:30", std::nullopt},
                                {"999999999999 pm", std::nullopt},
                                {"10:999999999999", std::nullopt},
                                {"5.999999999999 pm", std::nullopt}});
    expect_parses(date::parse, {{"99999999999 BC", std::nullopt},
                                {"4294967295 AD", "forty two million nine hundred forty nine thousand six hundred "
                                                  "seventy two ninety five AD"},
                                {"99999999999/1/2020", std::nullopt},
                                {"1/99999999999/2020", std::nullopt},
                                {"99999999999Q2020", std::nullopt},
                                {"January 99999999999", std::nullopt}});
}

TEST(HostileInput, TruncatedAndIllFormedText) {
    const Parser parsers[] = {cardinal::parse, ordinal::parse,   decimal::parse, fraction::parse,  math::parse,
                              roman::parse,    whitelist::parse, word::parse,    measure::parse,   money::parse,
                              date::parse,     time::parse,      range::parse,   telephone::parse, serial::parse,
                              address::parse,  electronic::parse};
    const std::string_view texts[] = {"\xe2\x82",
                                      "1\xc3",
                                      "\xc3st",
                                      "1/2\xe2\x84",
                                      " \xc2",
                                      "Chapter \xff",
                                      "x=\x80",
                                      "\xf4\x90\x80\x80",
                                      std::string_view("1\0"
                                                       "2",
                                                       3)};
    std::string digits_and_dots;
    while (digits_and_dots.size() < 2000)
        digits_and_dots += "1.";
    const std::string long_texts[] = {digits_and_dots, std::string(500, '/'), std::string(2000, '9'),
                                      "a@" + std::string(500, '.'), "http:" + std::string(500, '/')};
    for (Parser parse : parsers) {
        for (std::string_view text : texts)
            (void)parse(text); // an answer or nothing; the sanitizers catch what goes wrong
        for (const std::string &text : long_texts)
            (void)parse(text);
    }
    expect_parses(word::parse, {{"\xe2\x82", std::nullopt}});
    EXPECT_EQ(roman::parse("Chapter " + std::string(100'000, 'M')), "Chapter one hundred million");
    EXPECT_EQ(cardinal::parse(std::string(100'000, ',') + "1"), std::nullopt);
}

} // namespace
} // namespace dictel::tn::en
