/*
 * Pins the wording of whole numbers and the limits of the readers that turn digit text into them.
 * The cases climb from single digits through one group and full 64-bit values to 128-bit values,
 * where the count of quintillions is itself put in words. Each expected text is written out in
 * full, so a change in wording shows up as a plain string difference. The tests share no state and
 * can run in any order.
 */
#include "tn/en/NumberWords.hpp"
#include "tn/en/Integers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dictel::tn::en {
namespace {

// Builds powers that a 64-bit integer cannot hold, such as 10^21. An exponent of 0 or less gives
// 1, and 38 is the largest whose result fits 128 bits; beyond it the product wraps around.
constexpr uint128 ten_to_the(int exponent) {
    uint128 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

// Characters other than ASCII digits are dropped without a trace, so a text with none of them
// gives an empty string, not an error.
TEST(NumberWords, SpellDigitsReadsOnlyAsciiDigits) {
    EXPECT_EQ(spell_digits("007"), "zero zero seven");
    EXPECT_EQ(spell_digits("1a2"), "one two");
    EXPECT_EQ(spell_digits("\u00bd"), "");
    EXPECT_EQ(spell_digits("\u0661\u0662"), ""); // Arabic-Indic digits are not ASCII
    EXPECT_EQ(spell_digits(""), "");
}

TEST(NumberWords, ChunkWordsOfOneGroup) {
    // Zero gives no words, unlike number_to_words, which says "zero". Up to 1999 the hundreds are
    // counted as one number: 1500 is 15 hundreds with no rest, 1999 is 19 hundreds and 99.
    const std::pair<uint32_t, std::string_view> cases[] = {{0, ""},
                                                           {7, "seven"},
                                                           {10, "ten"},
                                                           {19, "nineteen"},
                                                           {20, "twenty"},
                                                           {90, "ninety"},
                                                           {99, "ninety nine"},
                                                           {100, "one hundred"},
                                                           {110, "one hundred ten"},
                                                           {999, "nine hundred ninety nine"},
                                                           {1500, "fifteen hundred"},
                                                           {1999, "nineteen hundred ninety nine"}};
    for (const auto &[n, words] : cases)
        EXPECT_EQ(chunk_to_words(n), words) << n;
}

TEST(NumberWords, ChunkWordsPastTheGroupRangeAreWholeNumbers) {
    // First value past the counting in hundreds: it is "two thousand", not "twenty hundred".
    EXPECT_EQ(chunk_to_words(2000), "two thousand");
    EXPECT_EQ(chunk_to_words(std::numeric_limits<uint32_t>::max()),
              "four billion two hundred ninety four million nine hundred sixty seven thousand two hundred ninety five");
}

TEST(NumberWords, WholeNumbersWithAndWithoutAnd) {
    struct Case {
        int64_t value;
        std::string_view plain;
        std::string_view with_and;
    };
    // The "and" appears only in the last group, and only when that group has both hundreds and a
    // rest. So 2105 gets it, while 1005 (last group 5), 1100 (no rest) and 105000 (the 105 counts
    // thousands) do not.
    const Case cases[] = {
        {0, "zero", "zero"},
        {21, "twenty one", "twenty one"},
        {40, "forty", "forty"},
        {100, "one hundred", "one hundred"},
        {105, "one hundred five", "one hundred and five"},
        {115, "one hundred fifteen", "one hundred and fifteen"},
        {1000, "one thousand", "one thousand"},
        {1001, "one thousand one", "one thousand one"},
        {1005, "one thousand five", "one thousand five"},
        {1100, "one thousand one hundred", "one thousand one hundred"},
        {2005, "two thousand five", "two thousand five"},
        {2105, "two thousand one hundred five", "two thousand one hundred and five"},
        {12345, "twelve thousand three hundred forty five", "twelve thousand three hundred and forty five"},
        {100000, "one hundred thousand", "one hundred thousand"},
        {105000, "one hundred five thousand", "one hundred five thousand"},
        {1000000, "one million", "one million"},
        {1000000000000000000, "one quintillion", "one quintillion"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(number_to_words(c.value), c.plain) << c.value;
        // The cast needs rows of zero or more, since a negative value would turn into a huge
        // unsigned one. That is why -7 is checked apart, below the loop.
        EXPECT_EQ(number_to_words_and(static_cast<uint128>(c.value)), c.with_and) << c.value;
    }
    EXPECT_EQ(number_to_words(-7), "minus seven");
}

TEST(NumberWords, SixtyFourBitExtremes) {
    const std::string magnitude = "nine quintillion two hundred twenty three quadrillion three hundred seventy two "
                                  "trillion thirty six billion eight hundred fifty four million seven hundred "
                                  "seventy five thousand eight hundred ";
    EXPECT_EQ(number_to_words(std::numeric_limits<int64_t>::max()), magnitude + "seven");
    // The minimum's magnitude is one more than the maximum, ending in 808 instead of 807, and has
    // no positive int64_t. Negating it in that type would overflow.
    EXPECT_EQ(number_to_words(std::numeric_limits<int64_t>::min()), "minus " + magnitude + "eight");
}

TEST(NumberWords, QuintillionCountsOfOneThousandAndMore) {
    // No scale word above quintillion is used, so 10^21 is a count of 1000 quintillions. Counts
    // from 1000 to 1999 are read in hundreds, and 2000 switches to "two thousand".
    EXPECT_EQ(number_to_words_and(ten_to_the(21)), "ten hundred quintillion");
    EXPECT_EQ(number_to_words_and(15 * ten_to_the(20)), "fifteen hundred quintillion");
    // The count is 1999 and the rest is 10^18 - 1, so each lower group is 999, yet only the last
    // one takes "and".
    EXPECT_EQ(number_to_words_and(2 * ten_to_the(21) - 1),
              "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred ninety "
              "nine trillion nine hundred ninety nine billion nine hundred ninety nine million nine hundred "
              "ninety nine thousand nine hundred and ninety nine");
    EXPECT_EQ(number_to_words_and(2 * ten_to_the(21)), "two thousand quintillion");
    EXPECT_EQ(number_to_words_and(ten_to_the(24) + 101), "one million quintillion one hundred and one");
    // The count, 340282366920938463463, is past one quintillion itself, so the word comes twice.
    // The count's own last group, 463, stays without "and"; only the final 455 gets it.
    EXPECT_EQ(number_to_words_and(std::numeric_limits<uint128>::max()),
              "three hundred forty quintillion two hundred eighty two quadrillion three hundred sixty six trillion "
              "nine hundred twenty billion nine hundred thirty eight million four hundred sixty three thousand four "
              "hundred sixty three quintillion three hundred seventy four quadrillion six hundred seven trillion "
              "four hundred thirty one billion seven hundred sixty eight million two hundred eleven thousand four "
              "hundred and fifty five");
}

TEST(Integers, ReadersStopAtTheirRange) {
    // Out-of-range text gives nullopt instead of a wrapped or clamped value. read_int64 takes no
    // sign, while read_signed_int64 takes a single one that digits must follow.
    EXPECT_EQ(read_int64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(read_int64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(read_int64("-1"), std::nullopt);
    EXPECT_EQ(read_int64(""), std::nullopt);
    // The digits after the sign are one more than read_int64 accepts, so negating its result could
    // not reach this value.
    EXPECT_EQ(read_signed_int64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(read_signed_int64("-9223372036854775809"), std::nullopt);
    EXPECT_EQ(read_signed_int64("+12"), 12);
    EXPECT_EQ(read_signed_int64("+"), std::nullopt);
    EXPECT_EQ(read_signed_int64("--1"), std::nullopt);

    const std::string largest = "340282366920938463463374607431768211455";
    const auto value = read_uint128(largest);
    // Stops the test here on failure, because the lines below dereference the optional.
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(*value == std::numeric_limits<uint128>::max());
    EXPECT_EQ(to_decimal(*value), largest);
    // One past the maximum: the first 38 digits times ten still fit, and adding the 6 overflows.
    // In the next text, the maximum with a 0 appended, the multiplication by ten already
    // overflows.
    EXPECT_FALSE(read_uint128("340282366920938463463374607431768211456").has_value());
    EXPECT_FALSE(read_uint128("3402823669209384634633746074317682114550").has_value());
    // Zero must still give one digit, which a loop that divides until nothing is left would miss.
    EXPECT_EQ(to_decimal(0), "0");
}

} // namespace
} // namespace dictel::tn::en
