// The years and days of German and French dates against ICU's year and ordinal rule sets and against
// num2words. German years are ICU's "%spellout-numbering-year" ("neunzehnhundertneunundneunzig"), its
// days ICU's ordinals with the ending the word before the date asks for. French years are cardinals
// with the hyphens read as blanks: ICU's year rules agree outside 1100..1999, where they count
// hundreds ("dix-neuf-cent"), and num2words agrees throughout; the first day is ICU's "premier", the
// others cardinals.
#include "dictel/grammars/Num2WordsReference.hpp"
#include "dictel/grammars/SpellOut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace calendar_agreement_test {

std::vector<int64_t> years() {
    std::vector<int64_t> values;
    for (int64_t year = 1000; year <= 2099; ++year)
        values.push_back(year);
    return values;
}

TEST(GermanDates, YearsAgreeWithIcuAndNum2words) {
    const SpellOut year_rules("de", "%spellout-numbering-year");
    ASSERT_TRUE(year_rules.ready());
    const std::vector<int64_t> values = years();
    const std::vector<std::string> reference = num2words_reference("de", "year", values);
    int mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string words = year_rules.words(values[i]);
        const std::string actual = spoken("Mai " + std::to_string(values[i]), "de");
        if ((actual != "Mai " + words || words != reference[i]) && ++mismatches <= 10)
            ADD_FAILURE() << values[i] << ": " << actual << ", ICU " << words << ", num2words " << reference[i];
    }
}

TEST(GermanDates, DaysAgreeWithIcuOrdinalsAndNum2words) {
    const SpellOut plain("de", "%spellout-ordinal"), oblique("de", "%spellout-ordinal-n"),
        bare("de", "%spellout-ordinal-r");
    ASSERT_TRUE(plain.ready() && oblique.ready() && bare.ready());
    std::vector<int64_t> days;
    for (int64_t day = 1; day <= 31; ++day)
        days.push_back(day);
    const std::vector<std::string> reference = num2words_reference("de", "ordinal", days);
    for (int64_t day : days) {
        const std::string d = std::to_string(day);
        EXPECT_EQ(plain.words(day), reference[static_cast<std::size_t>(day - 1)]) << day;
        EXPECT_EQ(spoken("der " + d + ". Juli", "de"), "der " + plain.words(day) + " Juli");
        EXPECT_EQ(spoken("am " + d + ".1.2000", "de"), "am " + oblique.words(day) + " Januar zweitausend");
        EXPECT_EQ(spoken(d + ". Dezember", "de"), bare.words(day) + " Dezember");
    }
}

TEST(FrenchDates, YearsAreCardinalsAsIcuAndNum2wordsRead) {
    const SpellOut year_rules("fr", "%spellout-numbering-year"), cardinal("fr", "%spellout-cardinal-masculine");
    ASSERT_TRUE(year_rules.ready() && cardinal.ready());
    const std::vector<int64_t> values = years();
    const std::vector<std::string> reference = num2words_reference("fr", "year", values);
    int mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool by_hundreds = values[i] >= 1100 && values[i] <= 1999;
        const std::string expected = with_blanks_for_hyphens(by_hundreds ? cardinal.words(values[i]) : year_rules.words(values[i]));
        const std::string actual = spoken("mars " + std::to_string(values[i]), "fr");
        if ((actual != "mars " + expected || expected != with_blanks_for_hyphens(reference[i])) && ++mismatches <= 10)
            ADD_FAILURE() << values[i] << ": " << actual << ", ICU " << expected << ", num2words " << reference[i];
    }
}

TEST(FrenchDates, TheFirstDayIsTheOrdinalAndTheOthersCardinals) {
    const SpellOut ordinal("fr", "%spellout-ordinal-masculine"), cardinal("fr", "%spellout-cardinal-masculine");
    ASSERT_TRUE(ordinal.ready() && cardinal.ready());
    EXPECT_EQ(num2words_reference("fr", "ordinal", {1}).at(0), ordinal.words(1));
    for (const char *first : {"1/05/2024", "01/05/2024", "1er mai 2024", "1 mai 2024"})
        EXPECT_EQ(spoken(first, "fr"), ordinal.words(1) + " mai deux mille vingt quatre") << first;
    EXPECT_EQ(spoken("1er/05/2024", "fr"), "1er/05/2024");
    for (int64_t day = 2; day <= 31; ++day)
        EXPECT_EQ(spoken(std::to_string(day) + " mai", "fr"), with_blanks_for_hyphens(cardinal.words(day)) + " mai");
}

} // namespace calendar_agreement_test
} // namespace
} // namespace dictel::test
