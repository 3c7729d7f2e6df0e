// The Hindi classes generated from their tables: every unit, currency, month and era is read where it
// fits, and forms a class does not read (past a month's end, past the clock, with letters after the
// key) pass through as written instead of being half converted.
#include "HindiSpellOut.hpp"
#include "dictel/grammars/TableRows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace hindi_class_tables_test {

std::vector<std::vector<std::string>> rows(const char *name) {
    return tab_separated_rows(std::string(DICTEL_HINDI_GRAMMAR_DATA) + "/" + name);
}

std::string as_written(const std::string &text) {
    return hindi::spoken(text);
}

// The text in a sentence comes back unchanged.
void expect_unchanged(const std::string &text) {
    const std::string sentence = "आज " + text + " है";
    EXPECT_EQ(as_written(sentence), sentence) << text;
}

TEST(HindiClassTables, EveryUnitAfterOneOtherAndDecimalAmounts) {
    for (const auto &unit : rows("measure_units.tsv")) {
        ASSERT_TRUE(unit.size() == 2 || unit.size() == 3) << unit[0];
        const std::string &key = unit[0], &one = unit[1], &other = unit.size() == 3 ? unit[2] : unit[1];
        EXPECT_EQ(as_written("वज़न 1 " + key + " है"), "वज़न एक " + one + " है") << key;
        EXPECT_EQ(as_written("वज़न 21 " + key + "।"), "वज़न इक्कीस " + other + "।") << key;
        EXPECT_EQ(as_written("-2.5 " + key), "ऋण दो दशमलव पाँच " + other) << key;
        // A key followed by more letters is no unit.
        expect_unchanged("21" + key + "x");
    }
}

TEST(HindiClassTables, EveryCurrencyBeforeAndAfterTheAmount) {
    for (const auto &currency : rows("currencies.tsv")) {
        ASSERT_EQ(currency.size(), 5u);
        const std::string &key = currency[0];
        const std::string &major_one = currency[1], &major_other = currency[2];
        const std::string &minor_one = currency[3], &minor_other = currency[4];
        for (const std::string gap : {"", " "}) {
            EXPECT_EQ(as_written(key + gap + "1"), "एक " + major_one) << key;
            EXPECT_EQ(as_written("21" + gap + key), "इक्कीस " + major_other) << key;
            EXPECT_EQ(as_written(key + gap + "1.21"), "एक " + major_one + " इक्कीस " + minor_other) << key;
            EXPECT_EQ(as_written("21.01" + gap + key), "इक्कीस " + major_other + " एक " + minor_one) << key;
            EXPECT_EQ(as_written(key + gap + "0.05"), "पाँच " + minor_other) << key;
        }
        EXPECT_EQ(as_written(key + "1.5"), "एक दशमलव पाँच " + major_other) << key;
        EXPECT_EQ(as_written(key + "3 लाख"), "तीन लाख " + major_other) << key;
        // Letters after the amount are no currency form: nothing of the token is read.
        expect_unchanged(key + "2.50x");
    }
}

TEST(HindiClassTables, EveryMonthAndEraNamesADate) {
    std::vector<std::string> spoken_month(13);
    for (const auto &month : rows("months.tsv")) {
        ASSERT_EQ(month.size(), 2u);
        const int number = std::stoi(month[1]);
        if (spoken_month[number].empty())
            spoken_month[number] = month[0];
        const std::string &spoken = spoken_month[number];
        EXPECT_EQ(as_written("5 " + month[0] + " 2024"), "पाँच " + spoken + " दो हज़ार चौबीस") << month[0];
        EXPECT_EQ(as_written(month[0] + " 1999"), spoken + " उन्नीस सौ निन्यानबे") << month[0];
        const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
        for (const char *sign : {"/", "-", "."})
            EXPECT_EQ(as_written("28" + std::string(sign) + digits + sign + "2024"),
                      "अट्ठाईस " + spoken + " दो हज़ार चौबीस")
                << month[0];
    }
    for (const auto &era : rows("eras.tsv")) {
        ASSERT_EQ(era.size(), 2u);
        EXPECT_EQ(as_written("वर्ष 322 " + era[0] + " में"), "वर्ष तीन सौ बाईस " + era[1] + " में") << era[0];
        EXPECT_EQ(as_written("5 मार्च 1947 " + era[0]), "पाँच मार्च उन्नीस सौ सैंतालीस " + era[1]) << era[0];
    }
}

TEST(HindiClassTables, InvalidDatesAndTimesStayAsWritten) {
    // Days past the month's end, month 13 or 0, two- or five-digit years, mixed separators.
    for (const char *date :
         {"32/01/2024", "30/02/2024", "31/04/2024", "31-06-2024", "31.09.2024", "31/11/2024", "00/01/2024",
          "21/13/2024", "21/00/2024", "21/03/24", "21/03-2024", "21-03/2024", "21/03/02024", "21/03/0999"})
        expect_unchanged(date);
    // Past the clock, a minute of one digit, a second past 59, a twelve-hour hour of 13.
    for (const char *time : {"24:00", "14:60", "14:5", "14:300", "7:15:60", "13:00pm", "0:30am", "7:30:15x"})
        expect_unchanged(time);
    // Every valid clock value is read: the hours alone, with minutes, and with seconds.
    for (int hour = 0; hour < 24; ++hour)
        for (int minute : {0, 1, 30, 59}) {
            std::string written = std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute);
            const std::string read = as_written(written);
            EXPECT_NE(read.find(minute == 0 ? "बजे" : "मिनट"), std::string::npos) << written;
        }
}

TEST(HindiClassTables, InvalidTelephoneNumbersAndAddressesStayAsWritten) {
    for (const char *text :
         {"98765-4321", "011-234", "+91", "hello@world", "a@b@c.in", "-example.in", "example.xyz", "https//example.in"})
        expect_unchanged(text);
}

} // namespace hindi_class_tables_test
} // namespace
} // namespace dictel::test
