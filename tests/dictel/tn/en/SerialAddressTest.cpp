/*
 * Pins which texts the serial and address parsers read and which they turn down. Each row is
 * handed to the parser through expect_parses, and nullopt stands for a text that the parser leaves
 * alone. The rejecting rows matter as much as the others, since many differ from an accepted text
 * by one character or one word. Two checks at the end call the house number reader directly.
 */
#include "tn/en/Address.hpp"
#include "tn/en/Serial.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

// Letters keep their case and runs of digits are read one by one. After letters, 12, 100 and 2000
// are read as numbers but 123 digit by digit; between symbols, 123 and 4567 are numbers too. A
// leading zero or a run as long as 12345 gives single digits.
TEST(SerialParse, LettersDigitsAndSymbols) {
    // Hyphens and slashes stay as written, while signs such as # and + become words. A slash turns
    // into "per" in "5/h", a number before a single letter; "5/hr" and "5-6/h" keep it. The twenty
    // digits of the last row still fit an unsigned 64-bit integer.
    expect_parses(serial::parse,
                  {{"ABC123", "ABC one two three"},
                   {"abc123", "abc one two three"},
                   {"a1", "a one"},
                   {"A7", "A seven"},
                   {"MP3", "MP three"},
                   {"A-1", "A-one"},
                   {"B12", "B twelve"},
                   {"X100", "X one hundred"},
                   {"A2000", "A two thousand"},
                   {"A0123", "A zero one two three"},
                   {"123-4567", "one hundred twenty three-four thousand five hundred sixty seven"},
                   {"0800-1234", "zero eight zero zero-one thousand two hundred thirty four"},
                   {"12/34", "twelve/thirty four"},
                   {"12--34", "twelve--thirty four"},
                   {"12345-6", "one two three four five-six"},
                   {"R2-D2", "R two-D two"},
                   {"5/h", "five per H"},
                   {"5/hr", "five/hr"},
                   {"5-6/h", "five-six/h"},
                   {"#1", "hash one"},
                   {"\u20ac100", "euro one hundred"},
                   {"3+4=7", "three plus four equals seven"},
                   {"5%", "five percent"},
                   {"A12345678901234567890", "A one two three four five six seven eight nine zero one two "
                                             "three four five six seven eight nine zero"}});
}

TEST(SerialParse, RejectsOtherTexts) {
    // Capitals followed by a lone 0, 1 or 2 are refused when they are the whole text, yet "A7",
    // "MP3", "a1" and "A-1" are read, and so is "R2-D2". A text without digits, with a blank or
    // with a decimal point gives nothing either. The last two rows hold numbers too large for 64
    // unsigned bits.
    expect_parses(serial::parse, {{"A1", std::nullopt},
                                  {"B2", std::nullopt},
                                  {"CO2", std::nullopt},
                                  {"XYZ0", std::nullopt},
                                  {"ABC", std::nullopt},
                                  {"A B12", std::nullopt},
                                  {"12.5", std::nullopt},
                                  {"", std::nullopt},
                                  {"A90000000000000000000", std::nullopt},
                                  {"99999999999999999999/h", std::nullopt}});
}

TEST(AddressParse, StreetsDirectionalsStatesAndZipCodes) {
    // The house number is split before its last two digits: 123 is "one twenty three" and 1600
    // "sixteen hundred", but 2005 is "two thousand five". Name words keep their case, and a
    // directional is expanded only in capitals, so "n" stays. A five-digit ZIP code is read digit
    // by digit, whereas the longer form with a hyphen passes through unchanged, as does "DC".
    expect_parses(address::parse, {{"123 Main St", "one twenty three Main Street"},
                                   {"123 main st", "one twenty three main Street"},
                                   {"123 MAIN ST", "one twenty three MAIN Street"},
                                   {"123 N Main St", "one twenty three North Main Street"},
                                   {"123 n Main St", "one twenty three n Main Street"},
                                   {"5 N St", "five North Street"},
                                   {"7 SW Oak Trl", "seven Southwest Oak Trail"},
                                   {"42 W 34th St, New York, NY 10001",
                                    "forty two West thirty fourth Street, New York, New York one zero zero zero one"},
                                   {"1600 Pennsylvania Ave, Washington, DC 20500",
                                    "sixteen hundred Pennsylvania Avenue, Washington, DC two zero five zero zero"},
                                   {"123 Main St, Springfield, IL 62701-1234",
                                    "one twenty three Main Street, Springfield, Illinois 62701-1234"},
                                   {"123 St", "one twenty three Street"},
                                   {"105 Elm Rd", "one zero five Elm Road"},
                                   {"2005 Ocean Pkwy", "two thousand five Ocean Parkway"}});
}

TEST(AddressParse, EveryDirectional) {
    // The number and street stay the same, so that only the directional varies. In the last row
    // "Ne" is not all capitals and is kept as a word of the name.
    expect_parses(address::parse, {{"1 N Elm St", "one North Elm Street"},
                                   {"1 S Elm St", "one South Elm Street"},
                                   {"1 E Elm St", "one East Elm Street"},
                                   {"1 W Elm St", "one West Elm Street"},
                                   {"1 NE Elm St", "one Northeast Elm Street"},
                                   {"1 NW Elm St", "one Northwest Elm Street"},
                                   {"1 SE Elm St", "one Southeast Elm Street"},
                                   {"1 SW Elm St", "one Southwest Elm Street"},
                                   {"1 Ne Elm St", "one Ne Elm Street"}});
}

TEST(AddressParse, RejectsOtherTexts) {
    // The text must start with a plain number and reach an abbreviated street type. After that
    // type, an apartment, a directional, a full stop or a bare comma makes the parser give up, and
    // so does "Street" written in full. The number 99999999999 does not fit 32 bits.
    expect_parses(address::parse, {{"123 N", std::nullopt},
                                   {"10 Downing Street", std::nullopt},
                                   {"123 Main St Apt 4", std::nullopt},
                                   {"123 Main St NW", std::nullopt},
                                   {"123 Main St.", std::nullopt},
                                   // Words not written as a street's name: a sentence, not an address.
                                   {"5 people met Dr", std::nullopt},
                                   {"12 500 people. They met at St", std::nullopt},
                                   {"3 kg. I met Dr", std::nullopt},
                                   {"123 Main St,", std::nullopt},
                                   {"123, Main St", std::nullopt},
                                   {"Main St", std::nullopt},
                                   {"12a Main St", std::nullopt},
                                   {"99999999999 Main St", std::nullopt},
                                   {"123", std::nullopt}});
    // Split as 19 and 05, with the zero spoken, in the same way as 105 gives "one zero five".
    EXPECT_EQ(address::read_house_number("1905"), "nineteen zero five");
    // This is 2^32, one more than an unsigned 32-bit integer holds; it must give nothing instead
    // of wrapping to 0.
    EXPECT_EQ(address::read_house_number("4294967296"), std::nullopt);
}

} // namespace
} // namespace dictel::tn::en
