// The German classes generated from their tables: every unit and currency with one and with other
// amounts, every month name in a date, and forms a class does not read passing through as written
// instead of being half converted.
#include "dictel/grammars/SpellOut.hpp"
#include "dictel/grammars/TableRows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace german_class_tables_test {

std::vector<std::vector<std::string>> table(const char *name) {
    return tab_separated_rows(std::string(SONVALE_SOURCE_DIR) + "/dictel/grammars/de/data/" + name);
}

std::string german(const std::string &text) {
    return spoken(text, "de");
}

std::string one_for(const std::string &gender) {
    return gender == "f" ? "eine" : "ein";
}

// The text comes back as written: no class read any part of it.
void expect_unchanged(const std::string &text) {
    EXPECT_EQ(german(text), text);
}

TEST(GermanClassTables, EveryUnitWithOneAndOtherAmounts) {
    for (const auto &unit : table("measure_units.tsv")) {
        ASSERT_EQ(unit.size(), 4u);
        const std::string &key = unit[0];
        EXPECT_EQ(german("Es sind 1 " + key + "."), "Es sind " + one_for(unit[1]) + " " + unit[2] + ".") << key;
        EXPECT_EQ(german("Es sind 21 " + key + "."), "Es sind einundzwanzig " + unit[3] + ".") << key;
        EXPECT_EQ(german("Es sind -2,5 " + key), "Es sind minus zwei Komma f\u00fcnf " + unit[3]) << key;
        // A key followed by more letters is no unit.
        expect_unchanged("Es sind 21" + key + "x heute");
    }
}

TEST(GermanClassTables, EveryCurrencyBeforeAndAfterTheAmount) {
    for (const auto &currency : table("currencies.tsv")) {
        ASSERT_EQ(currency.size(), 7u);
        const std::string &key = currency[0];
        const std::string one = one_for(currency[1]) + " " + currency[2];
        const std::string many = "einundzwanzig " + currency[3];
        const std::string cent = one_for(currency[4]) + " " + currency[5];
        const std::string cents = "f\u00fcnfzig " + currency[6];
        for (const std::string gap : {"", " "}) {
            EXPECT_EQ(german(key + gap + "1"), one) << key;
            EXPECT_EQ(german("21" + gap + key), many) << key;
            EXPECT_EQ(german(key + gap + "1,50"), one + " " + cents) << key;
            EXPECT_EQ(german("21,01" + gap + key), many + " " + cent) << key;
            EXPECT_EQ(german("0,50" + gap + key), cents) << key;
        }
        EXPECT_EQ(german(key + "2,5"), "zwei Komma f\u00fcnf " + currency[3]) << key;
        // Letters after the amount, or an amount with two marks, is no currency form.
        expect_unchanged("Es sind " + key + "2,50x heute");
        expect_unchanged("Es sind " + key + "2,50,5 heute");
    }
}

TEST(GermanClassTables, EveryMonthNamesADateAndDaysMustExist) {
    const std::vector<int> days_in_month = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<bool> numbered(12, false);
    for (const auto &month : table("months.tsv")) {
        ASSERT_EQ(month.size(), 3u);
        const std::string &written = month[0], &name = month[1];
        const int number = std::stoi(month[2]);
        EXPECT_EQ(german("am 5. " + written + " 2024"), "am f\u00fcnften " + name + " zweitausendvierundzwanzig");
        EXPECT_EQ(german(written + " 1999"), name + " neunzehnhundertneunundneunzig");
        if (numbered[static_cast<std::size_t>(number - 1)])
            continue; // a written month number speaks the first name of its month
        numbered[static_cast<std::size_t>(number - 1)] = true;
        const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
        const int last = days_in_month[static_cast<std::size_t>(number - 1)];
        for (const char *sign : {".", "/"}) {
            const std::string separator = sign;
            EXPECT_EQ(german(std::to_string(last) + separator + digits + separator + "2024"),
                      german(std::to_string(last) + ". " + name + " 2024"));
            expect_unchanged("Am " + std::to_string(last + 1) + separator + digits + separator + "2024 nicht");
        }
    }
    // Day or month zero, month 13, two- and five-digit years, mixed separators.
    for (const char *invalid : {"00.01.2024", "1.00.2024", "1.13.2024", "3.5.24", "3.5.02024", "3.5/2024", "3/5.2024",
                                "3-5-2024"})
        expect_unchanged(std::string("Am ") + invalid + " nicht");
}

TEST(GermanClassTables, InvalidTimesPhonesAndAddressesStayAsWritten) {
    for (const char *invalid : {"24:00", "14:60", "14:5", "14:300", "7:15:60", "14.30", "14.60 Uhr", "030-12-3",
                                "+49", "+49-30-12", "hallo@welt", "beispiel.xyz", "a@b@c.de", "-beispiel.de"})
        expect_unchanged(std::string("Es ist ") + invalid + " jetzt");
}

} // namespace german_class_tables_test
} // namespace
} // namespace dictel::test
