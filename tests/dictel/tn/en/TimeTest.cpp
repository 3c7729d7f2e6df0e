/*
 * Checks how written clock times become spoken words, and which texts are turned away. The first
 * three tests feed tables of input and expected words to time::parse, where nullopt means the text
 * is not read as a time. They go from plain colon forms to forms with AM, PM or a zone, then to
 * near misses. The last test calls the helpers for spelling and number reading directly, so a
 * failure there points below the parser.
 */
#include "tn/en/Time.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

// Two parts are read as a clock time, three as counted units, with the singular for one only
// ("zero hours"). Minutes 1 to 9 get "oh", so "7:5" and "07:05" sound alike. Hours end at 23,
// minutes and seconds at 59.
TEST(TimeParse, ColonForms) {
    expect_parses(time::parse, {{"10:30", "ten thirty"},
                                {"10:05", "ten oh five"},
                                {"10:00", "ten o'clock"},
                                {"7:5", "seven oh five"},
                                {"07:05", "seven oh five"},
                                {"0:15", "zero fifteen"},
                                {"23:59", "twenty three fifty nine"},
                                {"13:45", "thirteen forty five"},
                                {"10 : 30", "ten thirty"},
                                {"1:01:01", "one hour one minute and one second"},
                                {"2:30:15", "two hours thirty minutes and fifteen seconds"},
                                {"0:00:00", "zero hours zero minutes and zero seconds"},
                                {"24:00", std::nullopt},
                                {"12:60", std::nullopt},
                                {"10:30:60", std::nullopt},
                                {":30", std::nullopt},
                                {"10:", std::nullopt},
                                {"1:2:3:4", std::nullopt},
                                {"99999999999:00", std::nullopt}});
}

// AM or PM drops "o'clock", while a zone alone keeps it: "10:00 pm" is "ten PM", "10:00 EST" is
// "ten o'clock EST". Case, dots and blanks in the suffixes do not matter, and hours are not held
// to 12, as "13 pm" shows.
TEST(TimeParse, MeridiemsAndZones) {
    expect_parses(time::parse, {{"10:00 pm", "ten PM"},
                                {"10:00 EST", "ten o'clock EST"},
                                {"10:00 p.m. pst", "ten PM PST"},
                                {"10:30 a.m. EST", "ten thirty AM EST"},
                                {"10:30 am est", "ten thirty AM EST"},
                                {"10:30:15 pm", "ten hours thirty minutes and fifteen seconds PM"},
                                {"5pm", "five PM"},
                                {"5 P.M.", "five PM"},
                                {"9 a.m", "nine AM"},
                                {"13 pm", "thirteen PM"},
                                {"0 am", "zero AM"},
                                {"5.30 pm", "five thirty PM"},
                                {"5.00 pm", "five PM"},
                                {"10pmest", "ten PM EST"},
                                {"10:30 PM E.S.T", "ten thirty PM EST"},
                                {"8:00 c.s.t", "eight o'clock CST"},
                                {"8:00 cst", "eight o'clock CST"},
                                {"8:00 m.s.t", "eight o'clock MST"},
                                {"8:00 MST", "eight o'clock MST"},
                                {"8:00 g.m.t", "eight o'clock GMT"},
                                {"8:00 GMT", "eight o'clock GMT"},
                                {"8:00 u.t.c", "eight o'clock UTC"},
                                {"8:00 utc", "eight o'clock UTC"},
                                {"8:00 P.S.T", "eight o'clock PST"},
                                {"8 pm pst", "eight PM PST"}});
}

// A lone number or a dotted pair needs AM or PM to count as a time: "5.30" fails here, though
// "5.30 pm" is read above. The zone must come after the meridiem, and a dot after its last letter
// is refused.
TEST(TimeParse, RejectsOtherTexts) {
    expect_parses(time::parse, {{"24 pm", std::nullopt},
                                {"5.30", std::nullopt},
                                {"5", std::nullopt},
                                {"5.30.10 pm", std::nullopt},
                                {"10:30 PM E.S.T.", std::nullopt},
                                {"10 est pm", std::nullopt},
                                {"est", std::nullopt},
                                {"pm", std::nullopt},
                                {"test", std::nullopt},
                                {"999999999999 pm", std::nullopt},
                                {"", std::nullopt}});
}

TEST(TimeHelpers, HourMinuteWordsAndNumbers) {
    EXPECT_EQ(time::spell_hour_minute(10, 0, true), "ten o'clock");
    EXPECT_EQ(time::spell_hour_minute(10, 0, false), "ten");
    EXPECT_EQ(time::spell_hour_minute(10, 9, false), "ten oh nine");
    // This is the largest 32-bit value. One more must give nullopt and not wrap round to 0; blanks
    // around the digits are taken, a sign is not.
    EXPECT_EQ(time::parse_u32(" 4294967295 "), 4294967295u);
    EXPECT_EQ(time::parse_u32("4294967296"), std::nullopt);
    EXPECT_EQ(time::parse_u32("+1"), std::nullopt);
    // True drops "o'clock" here, the opposite of the flag of spell_hour_minute.
    EXPECT_EQ(time::spell_colon_time("10:00", true), "ten");
}

} // namespace
} // namespace dictel::tn::en
