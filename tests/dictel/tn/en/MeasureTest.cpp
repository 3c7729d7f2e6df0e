#include "tn/en/Measure.hpp"
#include "tn/en/Date.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

TEST(MeasureParse, QuantitiesWithUnits) {
    expect_parses(measure::parse, {{"5 m", "five meters"},
                                   {"1 m", "one meter"},
                                   {"0 m", "zero meters"},
                                   {"-1 m", "minus one meter"},
                                   {"5mm", "five millimeters"},
                                   {"5 C", "five degrees Celsius"},
                                   {"5\u00b0C", "five degrees Celsius"},
                                   {"5 \u00b0C", "five degrees Celsius"},
                                   {"1 \u00b0F", "one degree Fahrenheit"},
                                   {"300\u00b0K", "three hundred kelvin"},
                                   {"50%", "fifty percent"},
                                   {"1 psi", "one p s i"},
                                   {"1,000 km", "one thousand kilometers"},
                                   {"105 kg", "one hundred and five kilograms"},
                                   {".5 m", "zero point five meters"},
                                   {"1.0 m", "one point zero meters"},
                                   {"- 5 m", std::nullopt}, // a dash set apart is no sign
                                   {". min", std::nullopt}, // a point alone or last is no decimal's
                                   {"5. min", std::nullopt},
                                   {"-. kg", std::nullopt},
                                   {"2 500 m", "two thousand five hundred meters"}, // thousands apart by blanks
                                   {"-1 250 kg", "minus one thousand two hundred and fifty kilograms"},
                                   {"101 102 m", std::nullopt}, // numbers side by side
                                   {"2 lbs", "two pounds"},
                                   {"1 L", "one liter"},
                                   {"20 sq ft", "twenty square feet"},
                                   {"3 sq m", "three square meters"},
                                   {"2 cm\u00b3", "two cubic centimeters"},
                                   {"100 mbps", "one hundred megabits per second"},
                                   {"2.4 GHz", "two point four gigahertz"},
                                   {"1 hr", "one hour"},
                                   {"1995 s", "one thousand nine hundred and ninety five seconds"},
                                   {"5 s", "five seconds"},
                                   {"10 sec", "ten seconds"}});
}

// A fraction on its own is a part of one unit; a mixed number is more than one.
TEST(MeasureParse, FractionsAndMixedNumbers) {
    expect_parses(measure::parse, {{"1/2 tsp", "one half teaspoon"},
                                   {"3/4 tsp", "three quarters teaspoon"},
                                   {"1 1/2 tbsp", "one and a half tablespoons"},
                                   {"2 1/3 kg", "two and one third kilograms"},
                                   {"1/2 m", "one half meter"},
                                   {"1/2in", "one half inch"},
                                   {"1/2 in", std::nullopt},
                                   {"1/x kg", std::nullopt}});
}

TEST(MeasureParse, ScaleWords) {
    expect_parses(measure::parse, {{"5 million km", "five million kilometers"},
                                   {"5 Million km", "five million kilometers"},
                                   {"1 thousand m", "one thousand meters"},
                                   {"2,000 billion t", "two thousand billion tons"},
                                   {"1 trillion GB", "one trillion gigabytes"},
                                   {"1.5 million km", std::nullopt}});
}

TEST(MeasureParse, SuffixedDecimalsDimensionsAndPer) {
    expect_parses(measure::parse, {{"1.5x", "one point five x"},
                                   {"1,000.25X", "one thousand point two five x"},
                                   {"3.5-star", "three point five star"},
                                   {"2x", std::nullopt},
                                   {"3.5-4", std::nullopt},
                                   {"10x20 m2", "ten by twenty square meters"},
                                   {"3X4 km\u00b2", "three by four square kilometers"},
                                   {"2x3 ft2", "two by three square feet"},
                                   {"10 x 20 m2", std::nullopt},
                                   {"10x20 cm3", std::nullopt},
                                   {"1.5x2 m2", std::nullopt},
                                   {"60 km/h", "sixty kilometers per hour"},
                                   {"60 mi/hr", "sixty miles per hour"},
                                   {"5 kg/m", "five kilograms per meter"},
                                   {"5 kg/m\u00b3", "five kilograms per cubic meter"},
                                   {"3/s", "three per second"},
                                   {"1,000/min", "one thousand per minute"},
                                   {"x/s", std::nullopt}});
}

TEST(MeasureParse, OneLetterKeysAndTheDecadeGuard) {
    // A one-letter key needs a blank before it, so "5m" stays for other readers.
    expect_parses(measure::parse, {{"5m", std::nullopt},
                                   {"5C", std::nullopt},
                                   {"5 cm", "five centimeters"},
                                   {"1990 s", std::nullopt},
                                   {"1990s", std::nullopt},
                                   {"1995 s", "one thousand nine hundred and ninety five seconds"},
                                   {"199 s", "one hundred and ninety nine seconds"}});
}

// "in" is a word ("1 in 4") unless something shows it is the unit: a digit against it, its point, or
// the feet before it. Other units leave their point to the sentence.
TEST(MeasureParse, InchesOnlyWhereAUnitStands) {
    expect_parses(measure::parse, {{"12 in.", "twelve inches"},
                                   {"1 in.", "one inch"},
                                   {"12in.", "twelve inches"},
                                   {"2.5 in.", "two point five inches"},
                                   {"1 1/2 in.", "one and a half inches"},
                                   {"5 ft 4 in", "five feet four inches"},
                                   {"6 ft. 2 in.", "six feet two inches"},
                                   {"5 ft. 4 1/2 in.", "five feet four and a half inches"},
                                   {"1 in 4", std::nullopt},
                                   {"12 in", std::nullopt},
                                   {"come in.", std::nullopt},
                                   {"in.", std::nullopt},
                                   {"12 min.", std::nullopt},
                                   {"5 kg.", std::nullopt},
                                   {"5 kg 4 in", std::nullopt},
                                   {"5 ft 4 in tall", std::nullopt}});
}

TEST(MeasureParse, LeavesDecadesToTheDateReader) {
    EXPECT_EQ(measure::parse("1990 s"), std::nullopt);
    EXPECT_EQ(date::parse("1990 s"), "nineteen nineties");
    EXPECT_EQ(measure::parse("1995 s"), "one thousand nine hundred and ninety five seconds");
    EXPECT_EQ(date::parse("1995 s"), std::nullopt);
}

TEST(MeasureParse, RejectsOtherTexts) {
    expect_parses(measure::parse, {{"", std::nullopt},
                                   {"km", std::nullopt},
                                   {"+5 m", std::nullopt},
                                   {"5 Mbps", std::nullopt},
                                   {"five m", std::nullopt},
                                   {"5 metres", std::nullopt},
                                   {"-", std::nullopt}});
}

TEST(MeasureParseDimension, OnItsOwn) {
    EXPECT_EQ(measure::parse_dimension("10x20 m3"), "ten by twenty cubic meters");
    EXPECT_EQ(measure::parse_dimension("x20 m2"), std::nullopt);
    EXPECT_EQ(measure::parse_dimension("20x m2"), std::nullopt);
    EXPECT_EQ(measure::parse_dimension("10x20  m2"), std::nullopt);
}

} // namespace
} // namespace dictel::tn::en
