/*
 * Checks the reader for spoken decimals and for numbers that end in a large scale word. The whole
 * parser accepts capitals, signs and outer blanks, while the core point reader expects lower-case
 * words. A phrase needs a point or a scale word to count, so a plain "twelve" gives nothing and is
 * left to other readers.
 */
#include "itn/en/Decimal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::decimal {
namespace {
namespace decimal_test {

struct Case {
    std::string text, want;
};

// The whole part may be missing, which gives ".5" with no zero added, but the part after the point
// must hold at least one number word.
TEST(SpokenDecimal, PointForms) {
    const Case cases[] = {
        {"three point one four", "3.14"},
        {"Three Point One Four", "3.14"},
        {"zero point zero five", "0.05"},
        {"seven point o seven", "7.07"},
        {"one point twenty five", "1.205"}, // words after the point are read one at a time
        {"point five", ".5"},
        {"minus point five", "-.5"},
        {"negative two point five", "-2.5"},
        {" two point oh ", "2.0"},
        {"twelve", "nothing"},
        {"three point", "nothing"},
        {"three point x", "nothing"},
        {"a point five", "nothing"},
        {"point", "nothing"},
        {"", "nothing"},
        {"one hundred sextillion point five", "100000000000000000000000.5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenDecimal, LargeNumberEndings) {
    // The last scale word stays a word, with its capitals, and only the count in front becomes
    // digits: "two hundred thousand" is "200 thousand", not 200000.
    const Case cases[] = {
        {"two point five million", "2.5 million"},
        {"one point five billion", "1.5 billion"},
        {"three trillion", "3 trillion"},
        {"Five Million", "5 Million"},
        {"two hundred thousand", "200 thousand"},
        {"minus two point five MILLION", "-2.5 MILLION"},
        {"million", "nothing"},
        {"apples million", "nothing"},
        // A number with a scale of its own is one whole number, not a count of millions.
        {"two hundred sextillion million", "nothing"},
        {"one million two hundred thousand", "nothing"},
        {"nine hundred ninety nine thousand", "999 thousand"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenDecimal, CoreReaderExpectsLowerCase) {
    EXPECT_EQ(parse_point_decimal("three point one"), "3.1");
    EXPECT_EQ(parse_point_decimal("Three Point One"), std::nullopt);
}

} // namespace decimal_test
} // namespace
} // namespace dictel::itn::en::decimal
