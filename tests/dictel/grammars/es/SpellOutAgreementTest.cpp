// Spanish cardinals against ICU's Spanish spell-out rules. ICU's masculine rules give the form used
// before a noun ("veintiún"), so a number alone is compared after lengthening a final "un" to "uno";
// before a feminine noun the thousands agree too ("doscientas mil personas"), where ICU keeps them
// masculine, so that comparison takes ICU's feminine words of the thousands and of the rest.
#include "dictel/grammars/es/SpanishSpellOut.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

// Every value below two thousand, then values of every magnitude up to one million and its edges.
std::vector<int64_t> values_alone() {
    std::vector<int64_t> values;
    for (int64_t value = 0; value < 2000; ++value)
        values.push_back(value);
    std::mt19937 random(1975);
    for (int i = 0; i < 3000; ++i) {
        const int digits = 4 + i % 3;
        int64_t limit = 1;
        for (int d = 0; d < digits; ++d)
            limit *= 10;
        values.push_back(std::uniform_int_distribution<int64_t>(limit / 10, limit - 1)(random));
    }
    for (int64_t value : {21'000, 21'001, 100'000, 101'000, 999'999, 1'000'000})
        values.push_back(value);
    return values;
}

TEST(SpanishSpellOutAgreement, ValuesUpToOneMillionAlone) {
    const SpellOut masculine("es", "%spellout-cardinal-masculine");
    ASSERT_TRUE(masculine.ready());
    int mismatches = 0;
    for (int64_t value : values_alone()) {
        const std::string expected = standalone(masculine.words(value));
        const std::string actual = spoken_spanish(std::to_string(value));
        if (actual != expected && ++mismatches <= 10)
            ADD_FAILURE() << value << ": " << actual << " != " << expected;
    }
}

std::string feminine_agreeing(const SpellOut &feminine, int64_t value) {
    if (value < 1000)
        return feminine.words(value);
    const int64_t thousands = value / 1000, rest = value % 1000;
    return (thousands == 1 ? "mil" : feminine.words(thousands) + " mil") +
           (rest == 0 ? "" : " " + feminine.words(rest));
}

TEST(SpanishSpellOutAgreement, SampledValuesBeforeAFeminineNoun) {
    const SpellOut feminine("es", "%spellout-cardinal-feminine");
    ASSERT_TRUE(feminine.ready());
    std::mt19937 random(75);
    std::uniform_int_distribution<int64_t> below_million(1, 999'999);
    for (int i = 0; i < 500; ++i) {
        const int64_t value = i < 10 ? i + 1 : below_million(random);
        EXPECT_EQ(spoken_spanish(std::to_string(value) + " personas"), feminine_agreeing(feminine, value) + " personas")
            << value;
    }
}

// Years of a date are ICU's year rule set and days its masculine cardinal rule set, both in the
// standalone form; the first day is ICU's masculine ordinal ("primero").
TEST(SpanishSpellOutAgreement, YearsAndDaysOfDates) {
    const SpellOut year("es", "%spellout-numbering-year");
    const SpellOut cardinal("es", "%spellout-cardinal-masculine");
    const SpellOut ordinal("es", "%spellout-ordinal-masculine");
    ASSERT_TRUE(year.ready() && cardinal.ready() && ordinal.ready());
    for (int64_t value = 1000; value <= 2099; ++value)
        EXPECT_EQ(spoken_spanish("3 de mayo de " + std::to_string(value)), "tres de mayo de " + standalone(year.words(value)))
            << value;
    for (int64_t day = 1; day <= 31; ++day) {
        const std::string words = day == 1 ? ordinal.words(day) : standalone(cardinal.words(day));
        EXPECT_EQ(spoken_spanish(std::to_string(day) + "/01/2000"), words + " de enero de dos mil") << day;
        EXPECT_EQ(spoken_spanish(std::to_string(day) + " de julio"), words + " de julio") << day;
    }
}

} // namespace
} // namespace dictel::test
