/*
 * Checks number-to-text conversion: formatNumber gives the fewest digits that read back as the
 * same value in the argument's own type, and formatFixed gives a set number of decimals.
 * widenDecimal turns a float into the double with the same short decimal form.
 */
#include "platform/core/NumberFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using sonvale::platform::formatFixed;
using sonvale::platform::formatNumber;
using sonvale::platform::widenDecimal;

TEST(NumberFormat, DoublesPrintShortestRoundTripForm) {
    struct Case {
        double value;
        const char *want;
    };
    // Whole numbers keep a trailing ".0", exponents have at least two digits and NaN loses its
    // sign while zero keeps it. The two values around 9007199254740992 mark where plain notation
    // gives way to an exponent.
    const Case cases[] = {
        {2.0, "2.0"},
        {0.5, "0.5"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {0.0001, "0.0001"},
        {1.5e-7, "1.5e-07"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-3.25, "-3.25"},
        {123456.789, "123456.789"},
        {9007199254740992.0, "9007199254740992.0"},
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e100, "1e+100"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "5e-324"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatNumber(c.value), c.want) << c.want;
}

TEST(NumberFormat, FloatsUseTheirOwnShortestDigits) {
    struct Case {
        float value;
        const char *want;
    };
    const Case cases[] = {
        {0.1f, "0.1"},   {61.74f, "61.74"}, {16777216.0f, "16777216.0"},
        {1e8f, "1e+08"}, {1e-5f, "1e-05"},  {-2.0f, "-2.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatNumber(c.value), c.want) << c.want;
}

TEST(NumberFormat, WidenedFloatsKeepTheirDecimalDigits) {
    // A plain conversion would give 0.10000000149011612, the float's exact neighbourhood, and not
    // 0.1.
    EXPECT_EQ(widenDecimal(0.1f), 0.1);
    EXPECT_EQ(widenDecimal(61.74f), 61.74);
    EXPECT_TRUE(std::isinf(widenDecimal(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(widenDecimal(std::numeric_limits<float>::quiet_NaN())));
}

TEST(NumberFormat, FixedDecimalsRoundLikePrintf) {
    struct Case {
        double value;
        int decimals;
        const char *want;
    };
    // 2.5 and -1.25 are exact in binary, so they are true ties and go to the even digit: "2" and
    // "-1.2". A negative number of decimals counts as 0.
    for (const auto &c : {Case{0.12345, 3, "0.123"},
                          {2.5, 0, "2"},
                          {-1.25, 1, "-1.2"},
                          {1234.5678, 2, "1234.57"},
                          {1e20, 1, "100000000000000000000.0"},
                          {-0.0, 2, "-0.00"},
                          {1.0, -3, "1"}})
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.want) << c.value << " " << c.decimals;
}
