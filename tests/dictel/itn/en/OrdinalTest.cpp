#include "itn/en/Ordinal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::ordinal {
namespace {

TEST(SpokenOrdinal, WrittenWithSuffix) {
    struct Case {
        std::string text, want;
    };
    const std::string int64_max_hundreds = "nine quintillion two hundred twenty three quadrillion three hundred "
                                           "seventy two trillion thirty six billion eight hundred fifty four "
                                           "million seven hundred seventy five thousand eight hundred";
    const Case cases[] = {
        {"first", "1st"},
        {"second", "2nd"},
        {"third", "3rd"},
        {"fourth", "4th"},
        {"eleventh", "11th"},
        {"twelfth", "12th"},
        {"thirteenth", "13th"},
        {"Second", "2nd"},
        {"zeroth", "0th"},
        {"twenty first", "21st"},
        {"twenty second", "22nd"},
        {"twenty third", "23rd"},
        {"one hundred eleventh", "111th"},
        {"one hundred and first", "101st"},
        {"one hundred twelfth", "112th"},
        {"one hundred twentieth", "120th"},
        {"hundredth", "100th"},
        {"one hundredth", "100th"},
        {"two thousandth", "2000th"},
        {"two hundred thousandth", "200000th"},
        {"  Ninety  Ninth ", "99th"},
        {"twenty twelfth", "nothing"},
        {"twenty one first", "nothing"},
        {"a hundredth", "nothing"},
        {"one million a second", "nothing"}, // "a" is a word of the sentence, not of the number
        {"ten thirty second", "nothing"},    // two numbers, not 42nd
        {"first place", "nothing"},
        {"", "nothing"},
        {"apple first", "nothing"},
        // The signed 64-bit range: its largest value, then one past it by sum and by product.
        {int64_max_hundreds + " seventh", "9223372036854775807th"},
        {int64_max_hundreds + " eighth", "nothing"},
        {"ten billion billionth", "nothing"},
        {"ten quintillion first", "nothing"}, // the leading value alone is past 64 bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

} // namespace
} // namespace dictel::itn::en::ordinal
