/*
 * Pins how spoken digits become written telephone numbers, dotted groups, social security numbers
 * and letter-digit codes. The first three tests run tables through parse, where the word "nothing"
 * stands for an empty optional; the last calls the helpers directly, on single words and on digit
 * runs.
 */
#include "itn/en/Telephone.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::telephone {
namespace {
namespace telephone_test {

struct Case {
    std::string text, want;
};

// The number of digits decides the grouping: seven split 3-4, ten split 3-3-4, and eleven with a
// leading 1 set that digit apart. Three digits stay whole, while two alone are too few to be a
// number.
TEST(SpokenTelephone, Numbers) {
    // After "plus" the country code comes off before the rest is grouped. "plus four four two zero
    // seven nine four six zero nine five eight" gives the code 44 and ten digits, 207-946-0958;
    // "plus one" takes one word as the code, which again leaves ten digits.
    const Case cases[] = {
        {"five five five one two three four", "555-1234"},
        {"nine one one", "911"},
        {"one two", "nothing"},
        {"two one two five five five one two three four", "212-555-1234"},
        {"one two one two five five five one two three four", "1 212-555-1234"},
        {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
        {"one two three four", "123-4"},
        {"double oh seven", "007"},
        {"triple five one two", "555-12"},
        {"double twenty one two", "201-2"},                     // double before a number word writes it once
        {"call five five five one two three four", "555-1234"}, // words around the digits are skipped
        {"five five five twenty one", "555-21"},
        {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"plus forty four two zero seven", "+44 207"},
        {"plus one two one two five five five one two three four", "+1 212-555-1234"}, // country code 1
        {"plus seventy two", "nothing"}, // the code uses both words and leaves none
        {"plus apples five", "5"},       // no country code: read whole, "plus" skipped
        {"one eight hundred five five five one two one two", "nothing"},
        {"five five five, one two", "nothing"},
        {"three point one four", "nothing"},
        {"hello world", "nothing"},
    };
    // The loop goes on after a failed row, so the spoken text in the message is what tells the
    // rows apart.
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenTelephone, DottedGroupsAndSocialSecurityNumbers) {
    // "ten sextillion" is 10^22, past the 64-bit range, so the part before the dot has to be
    // written without going through a 64-bit integer. The social security form needs nine digits,
    // split 3-2-4, and adds "is" where the speaker left it out; with only three digits it gives
    // nothing.
    const Case cases[] = {
        {"one dot two dot three", "1.2.3"},
        {"one two dot double five", "12.55"},
        {"one dot dot", "nothing"},
        {"twenty one dot five", "21.5"},
        {"ten sextillion dot five", "10000000000000000000000.5"},
        {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
        {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
        {"My SSN is one two three four five six seven eight nine zero", "my SSN is 123-45-6789"},
        {"ssn one two three", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenTelephone, MixedCodes) {
    // Letters before digits are joined, and known abbreviations are raised: "r t x" becomes RTX,
    // while "a b c" stays small. A blank parts these from the number, but "x one" closes up to x1,
    // and digits before letters close up too, as in 123abc. Without a number, as in "usb c", there
    // is no code.
    const Case cases[] = {
        {"r t x four zero nine zero", "RTX 4090"},
        {"g t x one zero eight zero", "GTX 1080"},
        {"a b c one two three", "abc 123"},
        {"one two three a b c", "123abc"},
        {"nineteen ninety a", "1990a"},
        {"x one", "x1"},
        {"call one two x", "call12x"},
        {"usb c", "nothing"},
        {"b twenty twenty", "b 2020"},
        {"R T X four zero nine zero", "RTX 4090"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// The word helpers compare exact lower-case words: "Oh" is no digit and "HDMI" is not raised. A
// caller must lower the case first, as parse has to for "R T X".
TEST(SpokenTelephone, WordLists) {
    EXPECT_EQ(word_to_digit("oh"), '0');
    EXPECT_EQ(word_to_digit("Oh"), std::nullopt);
    EXPECT_TRUE(is_teen_word("ten"));
    EXPECT_FALSE(is_teen_word("twenty"));
    EXPECT_TRUE(is_tens_word("ninety"));
    EXPECT_TRUE(should_uppercase_abbrev("hdmi"));
    EXPECT_FALSE(should_uppercase_abbrev("HDMI"));
    EXPECT_EQ(parse_phone_number("plus four four"), std::nullopt); // nothing left after the code
    EXPECT_EQ(parse_phone_number("plus four four one two three"), "+44 123");
    EXPECT_EQ(parse_digit_sequence_with_double("hello"), std::nullopt);
    EXPECT_EQ(parse_digit_sequence_with_double("ten sextillion"), "10000000000000000000000");
}

} // namespace telephone_test
} // namespace
} // namespace dictel::itn::en::telephone
