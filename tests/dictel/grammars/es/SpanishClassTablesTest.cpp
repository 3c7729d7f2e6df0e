// The Spanish classes generated from their tables: every unit and currency agrees with its noun's
// gender, every month names a date, and forms a class does not read pass through as written instead
// of being half converted.
#include "dictel/grammars/TableRows.hpp"
#include "dictel/grammars/es/SpanishSpellOut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace spanish_class_tables_test {

std::vector<std::vector<std::string>> rows(const char *name) {
    return tab_separated_rows(std::string(DICTEL_SPANISH_GRAMMAR_DATA) + "/" + name);
}

// "uno", "veintiuno" before a noun of `gender`: "un"/"veintiún", "una"/"veintiuna", or alone.
std::string agreeing(const std::string &gender, bool twenty_one) {
    if (gender == "m")
        return twenty_one ? "veinti\u00fan" : "un";
    if (gender == "f")
        return twenty_one ? "veintiuna" : "una";
    return twenty_one ? "veintiuno" : "uno";
}

TEST(SpanishClassTables, EveryUnitAgreesWithItsGender) {
    for (const auto &unit : rows("measure_units.tsv")) {
        ASSERT_EQ(unit.size(), 4u);
        const std::string &key = unit[0], &gender = unit[1];
        EXPECT_EQ(spoken_spanish("Son 1 " + key + "."), "Son " + agreeing(gender, false) + " " + unit[2] + ".") << key;
        EXPECT_EQ(spoken_spanish("Son 21 " + key + "."), "Son " + agreeing(gender, true) + " " + unit[3] + ".") << key;
        EXPECT_EQ(spoken_spanish("Son -2,5 " + key), "Son menos dos coma cinco " + unit[3]) << key;
        // A key followed by more letters is no unit: the text stays as written.
        EXPECT_EQ(spoken_spanish("Son 21" + key + "x"), "Son 21" + key + "x") << key;
    }
}

TEST(SpanishClassTables, EveryCurrencyAgreesBeforeAndAfterTheAmount) {
    for (const auto &currency : rows("currencies.tsv")) {
        ASSERT_EQ(currency.size(), 7u);
        const std::string &key = currency[0];
        const std::string one = agreeing(currency[1], false) + " " + currency[2];
        const std::string many = agreeing(currency[1], true) + " " + currency[3];
        const std::string cent = agreeing(currency[4], false) + " " + currency[5];
        const std::string cents = agreeing(currency[4], true) + " " + currency[6];
        for (const std::string gap : {"", " "}) {
            EXPECT_EQ(spoken_spanish(key + gap + "1"), one) << key;
            EXPECT_EQ(spoken_spanish("21" + gap + key), many) << key;
            EXPECT_EQ(spoken_spanish(key + gap + "1,21"), one + " con " + cents) << key;
            EXPECT_EQ(spoken_spanish("21.01" + gap + key), many + " con " + cent) << key;
        }
        EXPECT_EQ(spoken_spanish(key + "1,5"), "uno coma cinco " + currency[3]) << key;
        EXPECT_EQ(spoken_spanish(key + "1.5"), "uno punto cinco " + currency[3]) << key;
        // Letters after the amount are no currency form: nothing of the token is read.
        EXPECT_EQ(spoken_spanish(key + "2,50x"), key + "2,50x") << key;
    }
}

TEST(SpanishClassTables, EveryMonthNamesADateAndInvalidDatesStayAsWritten) {
    const auto months = rows("months.tsv");
    for (const auto &month : months) {
        const std::string &name = month[0];
        const int number = std::stoi(month[1]);
        const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
        EXPECT_EQ(spoken_spanish("5 de " + name + " de 2024"), "cinco de " + name + " de dos mil veinticuatro");
        std::string capital = name;
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        EXPECT_EQ(spoken_spanish(capital + " de 1999"), name + " de mil novecientos noventa y nueve");
        if (name == "setiembre")
            continue; // a written month number speaks the first name of its month
        for (const char *sign : {"/", "-", "."})
            EXPECT_EQ(spoken_spanish("28" + std::string(sign) + digits + sign + "2024"),
                      "veintiocho de " + name + " de dos mil veinticuatro");
    }
    // Days past the month's end, month 13, two-digit years and mixed separators.
    for (const char *invalid : {"32/01/2024", "30/02/2024", "31/04/2024", "31-06-2024", "31.09.2024", "31/11/2024",
                                "00/01/2024", "21/13/2024", "21/00/2024", "21/03/24", "21/03-2024", "21-03/2024",
                                "21/03/02024"})
        EXPECT_EQ(spoken_spanish(std::string("Hoy ") + invalid + " sí"), std::string("Hoy ") + invalid + " sí");
    EXPECT_EQ(spoken_spanish("Es el 32 de marzo"), "Es el treinta y dos de marzo"); // a number and words
}

TEST(SpanishClassTables, InvalidTimesPhonesAndAddressesStayAsWritten) {
    for (const char *invalid : {"24:00", "14:60", "14:5", "14:300", "7:15:60", "13:00p.m.x", "612-34-5",
                                "hola@mundo", "ejemplo.xyz", "a@b@c.es", "-ejemplo.es"})
        EXPECT_EQ(spoken_spanish(std::string("Es ") + invalid + " hoy"), std::string("Es ") + invalid + " hoy");
}

} // namespace spanish_class_tables_test
} // namespace
} // namespace dictel::test
