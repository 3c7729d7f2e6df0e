/*
 * Pins how spoken clock times are written: hour and minute forms, day periods, time zones and the
 * limits of the clock. The tables go through parse, with "nothing" standing for an empty optional,
 * and the last test checks the layout made by format_time on its own.
 */
#include "itn/en/Time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::time {
namespace {
namespace time_test {

struct Case {
    std::string text, want;
};

// In the "to" forms the hour steps back and the minutes are taken from 60: "quarter to five" is 5
// - 1 = 4 and 60 - 15 = 45, so 04:45. "quarter to one" steps back to 12, not to 0. After "oh" only
// a single digit counts, so "five oh fifteen" is no time.
TEST(SpokenTime, Forms) {
    const Case cases[] = {
        {"half past five", "05:30"},
        {"quarter past ten p m", "10:15 p.m."},
        {"quarter past quarter past two", "02:15"},
        {"five o'clock", "05:00"},
        {"five oclock", "05:00"},
        {"quarter to one", "12:45"},
        {"quarter to five", "04:45"},
        {"ten to five", "04:50"},
        {"ten minutes to five", "04:50"},
        {"twenty minutes to one", "12:40"},
        {"meet at ten to five p m", "meet at 04:50 p.m."},
        {"Meet At ten to five PM", "Meet At 04:50 P.M."},
        {"meet at ten to five", "nothing"}, // the prefixed form needs a period or zone
        {"five thirty p m", "05:30 p.m."},
        {"five fifteen", "05:15"},
        {"five oh five", "05:05"},
        {"five thirty five", "05:35"},
        {"ten five", "10:05"},
        {"ten oh five", "10:05"},
        {"ten thirty", "nothing"},
        {"ten thirty a m", "10:30 a.m."},
        {"five seventy", "nothing"},
        {"five oh fifteen", "nothing"},
        {"five", "nothing"},
        {"five p m", "05:00 p.m."},
        {"thirteen", "nothing"},
        {"apples", "nothing"},
        {"", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// The hour is never moved to the 24-hour clock: "two thirty in the afternoon" stays 02:30 with
// p.m. beside it. Capitals are kept when both letters of the period have them ("PM" gives P.M.),
// while "Am" gives a.m. A zone is enough to make a lone hour a time, so "seventeen g m t" is
// 17:00.
TEST(SpokenTime, PeriodsAndZones) {
    const Case cases[] = {
        {"seven in the morning", "07:00 a.m."},
        {"two thirty in the afternoon", "02:30 p.m."},
        {"eight in the evening", "08:00 p.m."},
        {"FIVE PM", "05:00 P.M."},
        {"Five Am", "05:00 a.m."},
        {"five A M", "05:00 A.M."},
        {"five a m", "05:00 a.m."},
        {"seventeen g m t", "17:00 gmt"},
        {"seventeen G M T", "17:00 GMT"},
        {"five p m e s t", "05:00 p.m. est"},
        {"five thirty pm PST", "05:30 p.m. PST"},
        {"noon cst", "nothing"},
        {"twenty five gmt", "nothing"}, // hours run to 24
        {"İ five p m", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// Hours above 24 and minutes above 59 are no clock time, whichever form names them.
TEST(SpokenTime, OutOfRangeValues) {
    // 24 is the last hour taken, hence 24:15. The "to" forms refuse hour zero and zero minutes.
    // "one sextillion" is 10^21, which no 64-bit integer holds, so it must be refused and not wrap
    // round into a valid hour.
    const Case cases[] = {
        {"half past thirty", "nothing"},
        {"quarter past twenty four", "24:15"},
        {"thirty o'clock", "nothing"},
        {"quarter to thirty", "nothing"},
        {"quarter to zero", "nothing"},
        {"seventy to five", "nothing"},
        {"zero to five", "nothing"},
        {"ten to thirty", "nothing"},
        {"half past one sextillion", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// Hour and minute are padded to two digits, and an empty period or zone adds no blank of its own:
// with only a zone, one blank stands before "gmt".
TEST(SpokenTime, FormatTime) {
    EXPECT_EQ(format_time(5, 7, "", ""), "05:07");
    EXPECT_EQ(format_time(12, 45, "p.m.", "est"), "12:45 p.m. est");
    EXPECT_EQ(format_time(5, 0, "", "gmt"), "05:00 gmt");
}

} // namespace time_test
} // namespace
} // namespace dictel::itn::en::time
