#include "itn/en/Fraction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::fraction {
namespace {

TEST(SpokenFraction, DenominatorsAndNumberForms) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"one half", "1/2"},
        {"one halves", "1/2"},
        {"three quarters", "3/4"},
        {"one quarter", "1/4"},
        {"two thirds", "2/3"},
        {"seven eighths", "7/8"},
        {"Two Quarters", "2/4"}, // not reduced
        {"three hundredths", "3/100"},
        {"twenty one hundredths", "21/100"},
        {"one thousandths", "1/1000"},
        {"five ninetieths", "5/90"},
        {"one billionths", "1/1000000000"},
        {"one hundredth", "nothing"}, // plural form only
        {"two quarter", "nothing"},
        {"two third", "nothing"},
        {"two halfs", "nothing"},
        {"two seconds", "nothing"},
        {"zero thirds", "nothing"},
        {"a half", "nothing"},
        {"half", "nothing"},
        {"apples thirds", "nothing"},
        {"one hundred sextillion thirds", "100000000000000000000000/3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenFraction, MixedNumbers) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"one and a half", "1 1/2"},
        {"two and three quarters", "2 3/4"},
        {"one and a third", "1 1/3"},
        {"one hundred and one and a half", "101 1/2"},
        {"five and one quarter", "5 1/4"},
        // Not mixed numbers: read as before.
        {"one hundred and one quarters", "101/4"}, // "one" after "and" would be singular
        {"two and five quarters", "nothing"},
        {"one a half", "nothing"}, // "a" is a word of the sentence      // five is no numerator below four, and two and
                                   // five no number
        {"two and three quarter", "nothing"},
        {"and a half", "nothing"},
        {"zero and a half", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

} // namespace
} // namespace dictel::itn::en::fraction
