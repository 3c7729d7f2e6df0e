/*
 * Checks the reader that turns a spoken number and unit into digits and a symbol. The phrase is
 * split into a number in front and a unit at the end, and both must be understood, or the result
 * is nothing. Separate tables cover plain units, keys that end in other keys, and the square,
 * cubic and "per" forms. The last test calls the unit lookup and the split itself, without the
 * joined text.
 */
#include "itn/en/Measure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::measure {
namespace {

struct Case {
    std::string text, want;
};

// The number part takes signs and decimals, but it must be one number: "ten thirty" is two, so the
// phrase gives nothing. The symbol is the same for singular and plural.
TEST(SpokenMeasure, NumberAndUnit) {
    const Case cases[] = {
        {"five kilometers", "5 km"},
        {"Five Kilometers", "5 km"},
        {"one kilometer", "1 km"},
        {"ten thirty kilometers", "nothing"}, // two numbers side by side
        {"a five kilometers", "nothing"},     // "a" is a word of the sentence
        {"fifty percent", "50 %"},
        {"minus ten degrees celsius", "-10 °C"},
        {"seventy degrees fahrenheit", "70 °F"},
        {"five point five kilograms", "5.5 kg"},
        {"point five liters", ".5 l"},
        {"five liters", "5 l"},
        {"five litres", "nothing"}, // the further unit words serve lookups only
        {"five minutes", "nothing"},
        {"five hours", "5 h"},
        {"five c c", "5 cc"},
        {"five gigawatt", "nothing"}, // " watt" needs a blank in front
        {"five", "nothing"},
        {"kilometers", "nothing"},
        {"apples kilometers", "nothing"},
        {"one hundred sextillion meters", "100000000000000000000000 m"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// Where an earlier key ends a later one, the earlier wins.
TEST(SpokenMeasure, EarlierKeysShadowLaterOnes) {
    // The order of the keys matters because "kilo watt hours" also ends in "watt hours". If the
    // shorter key were taken first, "five kilo" would be left as the number, and that is no
    // number.
    const Case cases[] = {
        {"five kilo watt hours", "5 kWh"},
        {"five mega watt hours", "5 MWh"},
        {"five watt hours", "5 Wh"},
        {"five kilograms force", "5 kgf"},
        {"five kilo bytes", "5 kB"},
        {"five bytes", "5 B"},
        {"five megawatts", "5 MW"},
        {"five watts", "5 W"},
        {"five megabits per second", "5 Mbps"},
        {"five millivolts", "5 mV"},
        {"five volts", "5 V"},
        {"five micrometers", "5 μm"},
        {"five millimeters", "5 mm"},
        {"five meters", "5 m"},
        {"five kilo liters", "5 kl"},
        {"five milliliters", "5 ml"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenMeasure, SquareCubicAndPerForms) {
    // A "per" form can have a symbol of its own, as "mph", or be put together from two units, as
    // "km/h". With no unit before "per", the slash follows the number directly: "5 /m²".
    const Case cases[] = {
        {"five square feet", "5 sq ft"},
        {"five square miles", "5 sq mi"},
        {"five square kilometers", "5 km²"},
        {"two cubic feet", "2 ft³"},
        {"five cubic decimeters", "5 dm³"},
        {"five cubic deci meters", "5 dm³"},
        {"five square apples", "nothing"}, // the table is not tried after a marker
        {"sixty kilometers per hour", "60 km/h"},
        {"five miles per hour", "5 mph"},
        {"minus five miles per hour", "-5 mph"},
        {"minus five meters per second", "-5 m/s"},
        {"ten meters per minute", "10 m/min"},
        {"five per square meter", "5 /m²"},
        {"five per cubic meter", "5 /m³"},
        {"five kilograms per square meter", "nothing"},
        {"two kilograms force per square centimeter", "2 kgf/cm²"},
        {"five meters per apple", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

TEST(SpokenMeasure, UnitLookups) {
    // Pins the size of the table, so adding or removing a mapping means changing this count too.
    EXPECT_EQ(get_unit_mappings().size(), 90u);
    EXPECT_EQ(get_unit_symbol("meter"), "m");
    // The lookup ignores outer blanks and takes plurals. It also knows words that the parser turns
    // down, such as "litre", so a hit here does not mean that a phrase with the word is converted.
    EXPECT_EQ(get_unit_symbol(" meters "), "m");
    EXPECT_EQ(get_unit_symbol("kilo watt hour"), "kWh");
    EXPECT_EQ(get_unit_symbol("litre"), "l");
    EXPECT_EQ(get_unit_symbol("deci meters"), "dm");
    EXPECT_EQ(get_unit_symbol("seconds"), "s");
    EXPECT_EQ(get_unit_symbol("parsec"), std::nullopt);
    const auto measure = parse_number_and_unit("minus two point five hours");
    // Has to come before the two checks below, which dereference the optional. ASSERT leaves the
    // test when it is empty.
    ASSERT_TRUE(measure);
    // The number arrives as text with its sign and point already written, apart from the symbol,
    // so a caller can join the two in its own way.
    EXPECT_EQ(measure->first, "-2.5");
    EXPECT_EQ(measure->second, "h");
}

} // namespace
} // namespace dictel::itn::en::measure
