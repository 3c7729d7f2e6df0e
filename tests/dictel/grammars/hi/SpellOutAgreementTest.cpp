// Hindi numbers against ICU's Hindi spell-out rules: every value up to ten thousand and 2,000 seeded
// values up to one million, a tenth of them also in Devanagari digits and grouped; ordinals 1 to 1,000
// in both genders; the years and days of dates. The whole range to one million is swept by the
// "exhaustive" check.
#include "HindiSpellOut.hpp"

#include <gtest/gtest.h>

#include <random>

namespace dictel::test::hindi {
namespace {

std::vector<int64_t> sampled_values() {
    std::vector<int64_t> values;
    for (int64_t value = 0; value <= 10'000; ++value)
        values.push_back(value);
    std::mt19937 random(79);
    for (int i = 0; i < 2000; ++i) {
        const int64_t limit = i % 2 == 0 ? 100'000 : 1'000'000;
        values.push_back(std::uniform_int_distribution<int64_t>(10'001, limit)(random));
    }
    return values;
}

TEST(HindiSpellOutAgreement, CardinalsWrittenEveryWay) {
    std::vector<int64_t> plain, every_way;
    for (int64_t value : sampled_values())
        (value % 10 == 3 ? every_way : plain).push_back(value);
    for (const std::string &difference : cardinal_differences(plain, true))
        ADD_FAILURE() << difference;
    for (const std::string &difference : cardinal_differences(every_way, false))
        ADD_FAILURE() << difference;
}

TEST(HindiSpellOutAgreement, OrdinalsOfBothGenders) {
    const SpellOut masculine("hi", "%spellout-ordinal-masculine");
    const SpellOut feminine("hi", "%spellout-ordinal-feminine");
    ASSERT_TRUE(masculine.ready() && feminine.ready());
    for (int64_t value = 1; value <= 1000; ++value) {
        const std::string expected_masculine = masculine.words(value);
        const std::string expected_feminine = feminine_ordinal(feminine.words(value));
        // The ending written after the digits: "वाँ", "वीं", or the last two characters ("ला", "री").
        auto ending = [](const std::string &words) {
            const bool long_ending = words.rfind("\u0935") == words.size() - 9;
            return words.substr(words.size() - (long_ending ? 9 : 6));
        };
        const std::string digits = std::to_string(value);
        EXPECT_EQ(spoken(digits + ending(expected_masculine)), expected_masculine) << value;
        EXPECT_EQ(spoken(digits + ending(expected_feminine)), expected_feminine) << value;
    }
}

// ICU's Hindi year rules read a year as a cardinal ("एक हज़ार नौ सौ सैंतालीस"); dates read the years
// 1100 to 1999 in hundreds ("उन्नीस सौ सैंतालीस"), made from ICU's cardinals of both halves. Days are
// ICU's cardinals.
TEST(HindiSpellOutAgreement, YearsAndDaysOfDates) {
    const SpellOut year("hi", "%spellout-numbering-year");
    const SpellOut cardinal("hi", "%spellout-cardinal");
    ASSERT_TRUE(year.ready() && cardinal.ready());
    int mismatches = 0;
    const auto expect = [&](const std::string &text, const std::string &expected) {
        const std::string read = spoken(text);
        if (read != expected && ++mismatches <= 10)
            ADD_FAILURE() << text << ": " << read << " != " << expected;
    };
    for (int64_t value = 1000; value <= 2099; ++value) {
        std::string expected = year.words(value);
        if (value >= 1100 && value < 2000)
            expected = cardinal.words(value / 100) + " सौ" + (value % 100 ? " " + cardinal.words(value % 100) : "");
        expect("5 मार्च " + std::to_string(value), "पाँच मार्च " + expected);
        expect("05/03/" + devanagari_digits(std::to_string(value)), "पाँच मार्च " + expected);
    }
    for (int64_t day = 1; day <= 31; ++day) {
        expect(std::to_string(day) + " मार्च", cardinal.words(day) + " मार्च");
        expect(std::to_string(day) + "/12/2000", cardinal.words(day) + " दिसंबर दो हज़ार");
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace dictel::test::hindi
