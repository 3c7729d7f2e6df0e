#include "itn/en/Money.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::money {
namespace {
namespace money_test {

struct Case {
    std::string text, want;
};

TEST(SpokenMoney, Amounts) {
    const Case cases[] = {
        {"one dollars", "nothing"},
        {"one dollar", "$1"},
        {"five dollar", "$5"},
        {"five dollars", "$5"},
        {"Five Dollars", "$5"},
        {"five dollars dollars", "$5"}, // every repetition of the suffix goes
        {"twenty five hundred dollars", "$2500"},
        {"five fifty dollars", "$550"},
        {"nine ninety nine dollars", "$999"},
        {"one hundred twenty dollars", "$120"},
        {"one million two hundred thousand dollars", "$1200000"},
        {"five point zero five dollars", "$5.05"},
        {"point five dollars", "$.5"},
        {"five point dollars", "nothing"},
        {"five point fifty dollars", "nothing"}, // digit words only after the point
        {"five dollars and zero cents", "$5.00"},
        {"five dollars and five cents", "$5.05"},
        {"one dollar and one cent", "$1.01"},
        {"ten united states dollars and fifty cents", "$10.50"},
        {"five dollars and fifty", "$5.50"}, // no cent word: the connector-free form
        {"five dollars fifty", "$5.50"},
        {"five dollars fifty cents", "$5.50"},
        {"one dollar fifty", "$1.50"}, // one dollar as five dollars
        {"a dollar fifty", "$1.50"},   // the article counts one
        {"a dollar and fifty cents", "$1.50"},
        {"five dollars one cent", "$5.01"},
        {"five dollars one hundred", "nothing"},
        {"five cents", "$0.05"},
        {"two cents", "$0.02"},
        {"one cent", "$0.01"},
        {"two cent", "nothing"},
        {"apples", "nothing"},
        {"", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenMoney, CurrenciesAndScales) {
    const Case cases[] = {
        {"five million won", "₩5 million"},
        {"two billion won", "₩2 billion"},
        {"one trillion won", "₩1 trillion"},
        {"three billion yen", "¥3 billion"},
        {"seven million yen", "¥7 million"},
        {"two point five million won", "nothing"}, // won and yen take whole numbers only
        {"three point one four billion yuan", "3.14 billion yuan"},
        {"three billion yuan", "3 billion yuan"},
        {"two trillion yuan", "2 trillion yuan"},
        {"two million dollars", "$2 million"},
        {"twenty billion dollars", "$20 billion"},
        {"one point five Million dollars", "$1.5 Million"},
        {"One Point Five TRILLION Dollars", "$1.5 TRILLION"},
        {"one point five point five million dollars", "nothing"},
        // A number with a scale of its own is one whole number, not a count of millions.
        {"five hundred sextillion million dollars", "nothing"},
        {"three billion four hundred million dollars", "$3400000000"},
        {"two hundred fifty million dollars", "$250 million"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenMoney, CentCountsAndLargeValues) {
    const Case cases[] = {
        {"five dollars and one hundred cents", "nothing"},
        {"five dollars one hundred cents", "nothing"},
        {"one hundred cents", "nothing"},
        {"ninety nine cents", "$0.99"},
        {"one hundred sextillion dollars", "$100000000000000000000000"},
        {"one hundred sextillion dollars and five cents", "$100000000000000000000000.05"},
        {"one hundred sextillion hundred dollars", "nothing"}, // no count of hundreds: two numbers
        {"ten thirty dollars", "nothing"},
        {"a five dollars", "nothing"}, // "a" is a word of the sentence
        {"a hundred dollars", "$100"},
        // The scale word is located without lower-casing changing byte positions.
        {"İ one million dollars", "nothing"},
        {"İİİİİİİİİİİİİİİİİİİİ one million dollars", "nothing"},
        {"ẞ one point five Million dollars", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenMoney, Helpers) {
    EXPECT_EQ(parse_decimal_digits("zero five"), "05");
    EXPECT_EQ(parse_decimal_digits("oh o nine"), "009");
    EXPECT_EQ(parse_decimal_digits("five ten"), std::nullopt);
    EXPECT_EQ(parse_decimal_digits(""), std::nullopt);
    EXPECT_EQ(parse_money_number("five fifty"), Int128{550});
    EXPECT_EQ(parse_money_number("oh fifty"), std::nullopt); // "oh" is no hundreds digit
    EXPECT_EQ(parse_money_number("five hundred"), Int128{500});
    EXPECT_EQ(parse_money_number("ninety nine hundred"), Int128{9900});
    // Only a count below one hundred is a count of hundreds.
    EXPECT_EQ(parse_money_number("one thousand one hundred"), Int128{1100});
    EXPECT_EQ(parse_money_number("two million three hundred"), Int128{2000300});
    EXPECT_EQ(parse_money_number("five"), Int128{5});
    EXPECT_EQ(parse_money_number("apples"), std::nullopt);
}

} // namespace money_test
} // namespace
} // namespace dictel::itn::en::money
