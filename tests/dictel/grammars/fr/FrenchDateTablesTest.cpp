// French dates generated from the month table: every written month in a date, every day that ends
// its month with each separator, and dates that do not exist passing through as written instead of
// being half converted.
#include "dictel/grammars/SpellOut.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace french_date_tables_test {

std::vector<std::vector<std::string>> month_rows() {
    std::ifstream in(std::string(SONVALE_SOURCE_DIR) + "/dictel/grammars/fr/data/months.tsv");
    EXPECT_TRUE(in.good());
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
        out.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    EXPECT_EQ(out.size(), 20u);
    return out;
}

std::string french(const std::string &text) {
    return spoken(text, "fr");
}

TEST(FrenchDateTables, EveryMonthNamesADateAndDaysMustExist) {
    const std::vector<int> days_in_month = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<bool> numbered(12, false);
    for (const auto &month : month_rows()) {
        const std::string &written = month[0], &name = month[1];
        const int number = std::stoi(month[2]);
        std::string capital = written;
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        EXPECT_EQ(french("le 1er " + written + " 2024"), "le premier " + name + " deux mille vingt quatre");
        // A point that closes the sentence stays with it, after an abbreviated month too.
        EXPECT_EQ(french("le 21 " + capital), "le vingt et un " + name + (capital.back() == '.' ? "." : ""));
        EXPECT_EQ(french(capital + " 1999"), name + " mille neuf cent quatre vingt dix neuf");
        if (numbered[static_cast<std::size_t>(number - 1)])
            continue; // a written month number speaks the first name of its month
        numbered[static_cast<std::size_t>(number - 1)] = true;
        const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
        const std::string last = std::to_string(days_in_month[static_cast<std::size_t>(number - 1)]);
        const std::string past_last = std::to_string(days_in_month[static_cast<std::size_t>(number - 1)] + 1);
        for (const std::string sign : {"/", ".", "-"}) {
            EXPECT_EQ(french(last + sign + digits + sign + "2024"), french(last + " " + name + " 2024")) << sign;
            const std::string invalid = "Le " + past_last + sign + digits + sign + "2024 non";
            EXPECT_EQ(french(invalid), invalid);
        }
    }
    // Day or month zero, month 13, two- and five-digit years, mixed separators.
    for (const char *invalid :
         {"00/01/2024", "01/00/2024", "21/13/2024", "21/03/24", "21/03/02024", "21/03-2024", "21.03/2024"}) {
        const std::string text = std::string("Le ") + invalid + " non";
        EXPECT_EQ(french(text), text);
    }
}

} // namespace french_date_tables_test
} // namespace
} // namespace dictel::test
