// Amounts and clock times spoken by the written-to-spoken engine and read back by the spoken-to-written
// one: where both engines define the same form, the written text comes back. Drift in either engine's
// words (a unit name, "oh" before minutes, "and" in amounts) shows up here first. The forms one engine
// speaks and the other deliberately does not read are listed as known asymmetries.
#include "itn/en/Money.hpp"
#include "itn/en/Time.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/Time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace dictel {
namespace {

std::string two_digits(int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string read_back_money(const std::string &written) {
    const auto spoken = tn::en::money::parse(written);
    if (!spoken)
        return "(not spoken)";
    return itn::en::money::parse(*spoken).value_or("(not read: " + *spoken + ")");
}

std::string read_back_time(const std::string &written) {
    const auto spoken = tn::en::time::parse(written);
    if (!spoken)
        return "(not spoken)";
    return itn::en::time::parse(*spoken).value_or("(not read: " + *spoken + ")");
}

TEST(RoundTrip, DollarsAndCents) {
    std::mt19937_64 random(65);
    std::uniform_int_distribution<int64_t> large(2, 999'999'999);
    std::uniform_int_distribution<int64_t> cent_count(2, 99);
    for (int i = 0; i < 3000; ++i) {
        const int64_t dollars = i < 1200 ? i + 2 : large(random); // every "and" form below 1200
        const std::string whole = "$" + std::to_string(dollars);
        ASSERT_EQ(read_back_money(whole), whole);
        const std::string with_cents = whole + "." + two_digits(cent_count(random));
        ASSERT_EQ(read_back_money(with_cents), with_cents);
    }
    for (int64_t cents = 1; cents <= 99; ++cents) {
        const std::string written = "$0." + two_digits(cents);
        ASSERT_EQ(read_back_money(written), written);
    }
    EXPECT_EQ(read_back_money("$1"), "$1");
    // Whole amounts are spoken without cents; "one dollar" with cents and "one cent" after dollars are
    // spoken without "and", and read back with or without it.
    EXPECT_EQ(read_back_money("$5.00"), "$5");
    EXPECT_EQ(read_back_money("$0.00"), "$0");
    EXPECT_EQ(read_back_money("$1.50"), "$1.50");
    EXPECT_EQ(read_back_money("$5.01"), "$5.01");
    EXPECT_EQ(itn::en::money::parse("one dollar fifty"), "$1.50");
    EXPECT_EQ(itn::en::money::parse("one dollar and fifty cents"), "$1.50");
    EXPECT_EQ(itn::en::money::parse("five dollars and one cent"), "$5.01");
}

TEST(RoundTrip, ClockTimes) {
    for (int64_t hour = 1; hour <= 12; ++hour)
        for (int64_t minute = 0; minute <= 59; ++minute) {
            const std::string clock = std::to_string(hour) + ":" + two_digits(minute);
            const std::string written = two_digits(hour) + ":" + two_digits(minute); // two-digit hours
            if (hour < 10 || minute < 10) { // "ten thirty" alone is read as a number, not a time
                ASSERT_EQ(read_back_time(clock), written) << clock;
            }
            ASSERT_EQ(read_back_time(clock + " pm"), written + " P.M.") << clock;
            ASSERT_EQ(read_back_time(clock + " am EST"), written + " A.M. EST") << clock;
        }
    for (int64_t hour = 0; hour <= 23; ++hour) {
        const std::string written = two_digits(hour) + ":00";
        ASSERT_EQ(read_back_time(std::to_string(hour) + ":00"), written); // "… o'clock"
    }
    EXPECT_EQ(read_back_time("10:05"), "10:05");
    // Known asymmetries: minutes after an hour of the 24-hour clock are spoken, but only the hours one
    // to twelve are read before minutes; "ten thirty" needs a day period to be a time.
    EXPECT_EQ(read_back_time("0:05"), "(not read: zero oh five)");
    EXPECT_EQ(read_back_time("17:45"), "(not read: seventeen forty five)");
    EXPECT_EQ(read_back_time("10:30"), "(not read: ten thirty)");
}

} // namespace
} // namespace dictel
