/*
 * Pins the exact words SayAsInterpreter gives for a content, a kind and an optional format. Tables
 * of rows go through expectSpoken, which calls interpret on each; ordinalWord and readInteger are
 * also called directly. Content that a kind cannot read is no error: digits and telephone then
 * give an empty string, while the other kinds hand the content back, trimmed or not depending on
 * the kind.
 */
#include "Sonvale/TTS/SSML/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonvale {
namespace {

struct Case {
    const char *content;
    const char *interpretAs;
    std::optional<std::string> format;
    const char *spoken;
};

// The expectation does not stop at a mismatch, so one run shows every wrong row. All failures
// point at the same line, so the message has to name the row.
void expectSpoken(std::initializer_list<Case> cases) {
    for (const Case &c : cases)
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, c.format), c.spoken)
            << "\"" << c.content << "\" as \"" << c.interpretAs << "\" format " << c.format.value_or("(none)");
}

// The blanks around an unknown kind's content survive because trimming belongs to the reader of
// each kind, not to the dispatch.
TEST(SayAsInterpreter, KindIsLowercasedAndTrimmedButUnknownKindsKeepTheContentAsPassed) {
    expectSpoken({
        {"21", " Cardinal\t", std::nullopt, "twenty-one"},
        {" 21 ", "NUMBER", std::nullopt, "twenty-one"},
        {"ABC", "spell-out", std::nullopt, "A B C"},
        // "duration" is reached only through "time"; an unknown kind gives the untrimmed content.
        {" 2' ", "duration", std::nullopt, " 2' "},
        {" x ", "shout", std::nullopt, " x "},
    });
}

// Separators go before the number is read, so "12.5" becomes 125. A hyphen stays, so "3-4" is no
// integer and comes back trimmed, as does a 20-digit number, which exceeds 64 bits.
TEST(SayAsInterpreter, CardinalsKeepHyphensAndDropSeparators) {
    expectSpoken({
        {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"-7", "cardinal", std::nullopt, "minus seven"},
        {"105", "cardinal", std::nullopt, "one hundred five"},
        {"0", "cardinal", std::nullopt, "zero"},
        // The point is dropped like the comma.
        {"12.5", "cardinal", std::nullopt, "one hundred twenty-five"},
        {" 3-4 ", "cardinal", std::nullopt, "3-4"},
        {"abc", "cardinal", std::nullopt, "abc"},
        {"99999999999999999999", "cardinal", std::nullopt, "99999999999999999999"},
        {"-2,000,000,000,000,005", "cardinal", std::nullopt, "minus two quadrillion five"},
    });
}

// Only the last word takes the ordinal form: 21 is "twenty-first". The rows from 111 to 113 make
// sure that the last two digits decide, not the last one alone.
TEST(SayAsInterpreter, OrdinalSuffixes) {
    const std::pair<std::int64_t, const char *> ordinals[] = {
        {1, "first"},
        {3, "third"},
        {11, "eleventh"},
        {12, "twelfth"},
        {13, "thirteenth"},
        {19, "nineteenth"},
        {20, "twentieth"},
        {21, "twenty-first"},
        {22, "twenty-second"},
        {23, "twenty-third"},
        {25, "twenty-fifth"},
        {28, "twenty-eighth"},
        {29, "twenty-ninth"},
        {40, "fortieth"},
        {90, "ninetieth"},
        {100, "one hundredth"},
        {101, "one hundred first"},
        {111, "one hundred eleventh"},
        {112, "one hundred twelfth"},
        {113, "one hundred thirteenth"},
        {1000, "one thousandth"},
        {0, "zeroth"},
        {47, "forty-seventh"},
    };
    for (const auto &[number, word] : ordinals)
        EXPECT_EQ(SayAsInterpreter::ordinalWord(number), word) << number;
    // Through interpret the text is first reduced to its digits, so "3rd" loses its suffix and
    // gets a new one from the number 3.
    expectSpoken({
        {"12", "ordinal", std::nullopt, "twelfth"},
        {"3rd", "ordinal", std::nullopt, "third"},
        // The sign is not a number character.
        {"-3", "ordinal", std::nullopt, "third"},
        {" x ", "ordinal", std::nullopt, "x"},
    });
}

// Four-digit years are read as two pairs: 1984 is 19 and 84, 1905 puts "oh" before the 5, and 1900
// ends in "hundred". The years 2000 to 2009 are read as whole numbers instead, as are 999 and
// 10000, which do not split into two pairs.
TEST(SayAsInterpreter, YearBranches) {
    expectSpoken({
        {"1984", "year", std::nullopt, "nineteen eighty-four"},
        {"2000", "year", std::nullopt, "two thousand"},
        {"2009", "year", std::nullopt, "two thousand nine"},
        {"2010", "year", std::nullopt, "twenty ten"},
        {"2024", "year", std::nullopt, "twenty twenty-four"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"2105", "year", std::nullopt, "twenty-one oh five"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"1000", "year", std::nullopt, "ten hundred"},
        {"3000", "year", std::nullopt, "thirty hundred"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"10000", "year", std::nullopt, "ten thousand"},
        {"AD 1066.", "year", std::nullopt, "ten sixty-six"},
        {" abc ", "year", std::nullopt, " abc "},
    });
}

// Both kinds speak each digit and skip the rest, so the hyphen in a telephone number leaves no
// trace in the words.
TEST(SayAsInterpreter, DigitsAndTelephone) {
    expectSpoken({
        {"2024", "digits", std::nullopt, "two zero two four"},
        {"a1-b2", "digits", std::nullopt, "one two"},
        {"abc", "digits", std::nullopt, ""},
        // A digit with a combining mark is one character that does not read as a digit.
        {"1\u03012", "digits", std::nullopt, "two"},
        {"555-0123", "telephone", std::nullopt, "five five five zero one two three"},
        {"call us", "telephone", std::nullopt, ""},
    });
}

// The two padded formats show the fallback at work: " dmy" is unknown and reads as mdy, where 25
// is no month, so the content returns; 12.25 in the same position is a valid date.
TEST(SayAsInterpreter, DatesByFormat) {
    expectSpoken({
        {"12/25/2024", "date", std::nullopt, "December twenty-fifth twenty twenty-four"},
        {"25.12.2024", "date", "dmy", "twenty-fifth December twenty twenty-four"},
        {"2024-12-25", "date", "YMD", "twenty twenty-four December twenty-fifth"},
        {"12/25", "date", "md", "December twenty-fifth"},
        {"25/12", "date", "dm", "twenty-fifth December"},
        {"2024", "date", "y", "twenty twenty-four"},
        {"2", "date", "m", "February"},
        {"3", "date", "d", "third"},
        // Extra components are ignored; an unknown format reads as mdy.
        {"1/2/2003/9", "date", "iso", "January second two thousand three"},
        // The format is lower-cased but not trimmed.
        {"25.12.2024", "date", " dmy", "25.12.2024"},
        {"12.25.2024", "date", " dmy ", "December twenty-fifth twenty twenty-four"},
        // Month out of range, too few components, no digits: the content comes back.
        {"13/01/2024", "date", std::nullopt, "13/01/2024"},
        {"0/01/2024", "date", std::nullopt, "0/01/2024"},
        {"2024", "date", std::nullopt, "2024"},
        {" soon ", "date", std::nullopt, "soon"},
    });
}

// A minute or second mark selects the duration reading, a colon the clock reading. Clock hours
// have no upper limit here (25:00 is read), seconds are ignored, and minutes below ten get "oh".
// In a duration zero parts are left out, so 0'0" has no words.
TEST(SayAsInterpreter, ClockTimesDurationsAndPlainTimes) {
    expectSpoken({
        {"3:07", "time", std::nullopt, "three oh seven"},
        {"10:00", "time", std::nullopt, "ten o'clock"},
        {"14:30", "time", std::nullopt, "fourteen thirty"},
        {"10:30:15", "time", std::nullopt, "ten thirty"},
        {"25:00", "time", std::nullopt, "twenty-five o'clock"},
        {"3: 07", "time", std::nullopt, "three oh seven"},
        {"3:xx", "time", std::nullopt, "3:xx"},
        {"3'07\"", "time", std::nullopt, "three minutes seven seconds"},
        {"1'30\"", "time", std::nullopt, "one minute thirty seconds"},
        {"2'", "time", std::nullopt, "two minutes"},
        {"45\"", "time", std::nullopt, "forty-five seconds"},
        {"1\"", "time", std::nullopt, "one second"},
        // A duration mark wins over a colon; with nothing to read the content comes back.
        {"0'0\"", "time", std::nullopt, "0'0\""},
        {"3", "time", std::nullopt, "3"},
    });
}

// The denominator is an ordinal except for 2 and 4, and it is plural unless the numerator is
// exactly 1; that is why -1/2 gives "minus one halves". A whole part may be joined by a blank or a
// plus sign.
TEST(SayAsInterpreter, Fractions) {
    expectSpoken({
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"1/4", "fraction", std::nullopt, "one quarter"},
        {"1/2", "fraction", std::nullopt, "one half"},
        {"3/2", "fraction", std::nullopt, "three halves"},
        {"1/3", "fraction", std::nullopt, "one third"},
        {"2/3", "fraction", std::nullopt, "two thirds"},
        {"5/8", "fraction", std::nullopt, "five eighths"},
        {"3/100", "fraction", std::nullopt, "three one hundredths"},
        {"7/1", "fraction", std::nullopt, "seven firsts"},
        {"-1/2", "fraction", std::nullopt, "minus one halves"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"2+3/4", "fraction", std::nullopt, "two and three quarters"},
        {" 1/0 ", "fraction", std::nullopt, "1/0"},
        {"1/2/3", "fraction", std::nullopt, "1/2/3"},
        {"a 1/2", "fraction", std::nullopt, "a 1/2"},
    });
}

// The clusters are joined with one blank. "A B" has three of them, A, blank and B, hence three
// blanks in the result. Splitting by code point would tear the accent off the e and break the
// flag, which is two regional indicators.
TEST(SayAsInterpreter, CharactersAreGraphemeClusters) {
    expectSpoken({
        {"ABC", "characters", std::nullopt, "A B C"},
        {"", "characters", std::nullopt, ""},
        // A blank inside is a piece of its own; the ends are trimmed first.
        {" A B ", "characters", std::nullopt, "A   B"},
        {"e\u0301t\u00e9", "characters", std::nullopt, "e\u0301 t \u00e9"},
        {"\U0001F1EB\U0001F1F7!", "characters", std::nullopt, "\U0001F1EB\U0001F1F7 !"},
    });
}

TEST(SayAsInterpreter, ReadingIntegers) {
    EXPECT_EQ(SayAsInterpreter::readInteger("+12"), 12);
    // The magnitude of the lowest value is one more than the largest positive value, so reading
    // the digits first and negating afterwards would overflow.
    EXPECT_EQ(SayAsInterpreter::readInteger("-9223372036854775808"), INT64_MIN);
    // The whole string must be one optional sign and ASCII digits: nothing is trimmed, a non-ASCII
    // digit is refused, and so is one past the 64-bit maximum.
    for (const char *unreadable : {"", "-", "+-1", "1 ", "9223372036854775808", "\u0663", "1.0"})
        EXPECT_EQ(SayAsInterpreter::readInteger(unreadable), std::nullopt) << unreadable;
}

} // namespace
} // namespace sonvale
