/*
 * Checks how numbers in Chinese text are rewritten as the characters a speaker would say. Whole
 * texts go through normalize, which picks a reading from the shape around the digits; cardinal,
 * decimal and digitString are also tested on their own. Size matters as well: values up to
 * 9999999999999999 are read in groups of four digits, larger ones digit by digit, and a bare
 * integer too large for 64 bits stays in digits.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <limits>

using sonvale::MandarinNumberNormalizer;

TEST(MandarinNumberNormalizer, RewritesDatesTimesMoneyPercentagesFractionsAndNumbers) {
    struct Case {
        const char *text, *want;
    };
    for (const auto &[text, want] : {
             // A longer shape has to win over the numbers inside it: without the date rule this
             // text would come out like the last row, as separate integers with their hyphens. A
             // four-digit year is read digit by digit, a two-digit one as a number.
             Case{"2024年1月15号", "二零二四年一月十五日"},
             {"2024年1月15日", "二零二四年一月十五日"},
             {"2024-01-15", "二零二四年一月十五日"},
             {"2024/1/15", "二零二四年一月十五日"},
             {"2024年3月", "二零二四年三月"},
             {"1998年", "一九九八年"},
             {"98年", "九十八年"},
             {"8:30", "八点三十分"},
             {"08:05:09", "八点五分九秒"},
             {"12:00", "十二点零分"},
             {"¥12.50", "十二点五元"},
             {"￥12.50", "十二点五元"},
             {"$3", "三美元"},
             {"€2.05", "二点零五欧元"},
             {"£10", "十英镑"},
             {"50%", "百分之五十"},
             {"3.5%", "百分之三点五"},
             {"3/4", "四分之三"},
             {"3.14", "三点一四"},
             {"3.0", "三"},
             {"3.50", "三点五"},
             {"10", "十"},
             {"15", "十五"},
             {"100015", "十万零一十五"},
             {"10086", "一万零八十六"},
             {"没有数字的句子。", "没有数字的句子。"},
             {"", ""},
             {"我有3个苹果和12个梨", "我有三个苹果和十二个梨"},
             {"共0.50元", "共零点五元"},
             {"２０２４年", "二零二四年"},             // digits of another script read one by one in a year
             {"٣٤", "٣٤"},                             // ... but are left as they stand where an integer is read
             {"2024-01-15x", "二千零二十四-一-十五x"}, // no word boundary after the day: not a date
         })
        EXPECT_EQ(MandarinNumberNormalizer::normalize(text), want) << text;
}

TEST(MandarinNumberNormalizer, LeavesADigitRunTooLongForAnIntegerInDigits) {
    const std::string digits(25, '7');
    EXPECT_EQ(MandarinNumberNormalizer::normalize(digits), digits);
    // Nineteen digits still fit in 64 bits but exceed the largest grouped value, so they are
    // spelled out; the 25 sevens above do not fit and come back unchanged.
    EXPECT_EQ(MandarinNumberNormalizer::normalize("9223372036854775807"),
              MandarinNumberNormalizer::digitString("9223372036854775807"));
    // Read by the decimal reader, an over-long integer part goes digit by digit.
    EXPECT_EQ(MandarinNumberNormalizer::normalize(std::string(20, '1') + ".5"),
              MandarinNumberNormalizer::digitString(std::string(20, '1')) + "点五");
}

TEST(MandarinNumberNormalizer, CardinalReadsGroupsOfFourDigits) {
    struct Case {
        std::int64_t value;
        const char *want;
    };
    for (const auto &[value, want] : {
             // Skipped zeros collapse into a single 零, as in 100000001. For 100001000 none is
             // spoken, because the lowest group, 1000, has no leading zero, while the 万 group of
             // 100010000 is 0001 and takes one. The minimum in the last row has no positive
             // counterpart in 64 bits, so plain negation could not give its magnitude.
             Case{0, "零"},
             {7, "七"},
             {10, "十"},
             {110, "一百一十"},
             {1010, "一千零一十"},
             {1001, "一千零一"},
             {100000001, "一亿零一"},
             {100001000, "一亿一千"},
             {100010000, "一亿零一万"},
             {1000000000000, "一兆"},
             {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
             {10000000000000000, "一零零零零零零零零零零零零零零零零"},
             {-15, "负十五"},
             {std::numeric_limits<std::int64_t>::min(), "负九二二三三七二零三六八五四七七五八零八"},
         })
        EXPECT_EQ(MandarinNumberNormalizer::cardinal(value), want) << value;
}

TEST(MandarinNumberNormalizer, DecimalAndDigitStringReadings) {
    struct Case {
        const char *text, *want;
    };
    for (const auto &[text, want] : {
             // Trailing zeros after the point are dropped, and the point too when nothing follows
             // it; zeros before another digit stay, as in 0.05.
             Case{"12.50", "十二点五"},
             {"3.00", "三"},
             {"3.", "三"},
             {"0.05", "零点零五"},
             {"7", "七"},
             {"-2.5", "负二点五"},
             {"12345678901234567890.1", "一二三四五六七八九零一二三四五六七八九零点一"},
         })
        EXPECT_EQ(MandarinNumberNormalizer::decimal(text), want) << text;
    for (const auto &[text, want] : {
             // Sign and point are spoken, and letters are skipped.
             Case{"2024", "二零二四"},
             {"-3.5", "负三点五"},
             {"a1b", "一"},
             {"７٣", "七三"},
             {"", ""},
         })
        EXPECT_EQ(MandarinNumberNormalizer::digitString(text), want) << text;
}
