// Dates, times, money and measures of the Mandarin and Japanese normalizers, generated from the
// calendar and from the grammars' own tables: every form a class reads is converted whole, and every
// form it does not read comes back exactly as written, never half converted.
#include "dictel/grammars/SpellOut.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace calendar_classes_test {

struct TableRow {
    std::string written, spoken;
};

// Rows of a grammar table: "written" or "written<TAB>spoken"; a one-column row is spoken as written.
std::vector<TableRow> table(const std::string &language, const std::string &name) {
    std::ifstream in(std::string(DICTEL_GRAMMAR_SOURCES) + "/" + language + "/data/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<TableRow> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        rows.push_back(tab == std::string::npos ? TableRow{line, line}
                                                : TableRow{line.substr(0, tab), line.substr(tab + 1)});
    }
    EXPECT_FALSE(rows.empty()) << name;
    return rows;
}

bool has_ascii_digit(const std::string &text) {
    return text.find_first_of("0123456789") != std::string::npos;
}

// A form the class reads loses every digit; one it does not read comes back unchanged.
void expect_read_whole_or_kept(const char *language, const std::string &text, bool readable) {
    const std::string words = spoken(text, language);
    if (readable)
        EXPECT_FALSE(has_ascii_digit(words)) << language << ": " << text << " -> " << words;
    else
        EXPECT_EQ(words, text) << language << ": " << text;
}

bool in_calendar(int month, int day) {
    const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 && day >= 1 && day <= lengths[month - 1];
}

// Every month 0..13 with every day 0..32, in the Han form with and without a year and in the numeric
// forms of `separators`.
void expect_dates(const char *language, const std::vector<std::string> &separators) {
    for (int month = 0; month <= 13; ++month)
        for (int day = 0; day <= 32; ++day) {
            const bool valid = in_calendar(month, day);
            const std::string m = std::to_string(month), d = std::to_string(day);
            expect_read_whole_or_kept(language, "2024年" + m + "月" + d + "日", valid);
            expect_read_whole_or_kept(language, m + "月" + d + "日", valid);
            for (const std::string &separator : separators)
                expect_read_whole_or_kept(language, "2024" + separator + m + separator + d, valid);
        }
}

// Hours 0..25 with minutes and seconds on both sides of their limits, written with colons and with
// `hour_word` and "分", "秒".
void expect_times(const char *language, const std::string &hour_word, int last_hour) {
    for (int hour = 0; hour <= 25; ++hour)
        for (int minute : {0, 5, 30, 59, 60, 75}) {
            const std::string h = std::to_string(hour), m = std::to_string(minute);
            const std::string mm = (minute < 10 ? "0" : "") + m;
            const bool valid_minute = minute < 60;
            expect_read_whole_or_kept(language, h + ":" + mm, hour < 24 && valid_minute);
            expect_read_whole_or_kept(language, h + ":" + mm + ":" + mm, hour < 24 && valid_minute);
            if (minute > 0)
                expect_read_whole_or_kept(language, h + hour_word + m + "分", hour <= last_hour && valid_minute);
        }
}

TEST(MandarinCalendarClasses, DatesOfTheCalendarAreReadAndOthersKept) {
    expect_dates("zh", {"-", "/", "."});
}

TEST(MandarinCalendarClasses, TimesWithinTheDayAreReadAndOthersKept) {
    expect_times("zh", "点", 23);
}

TEST(MandarinCalendarClasses, EveryEraTakesItsYearsAndNoneBeyond) {
    for (const TableRow &era : table("zh", "eras.tsv")) {
        EXPECT_EQ(spoken(era.written + "38年", "zh"), era.written + "三十八年");
        EXPECT_EQ(spoken(era.written + "38年3月5日", "zh"), era.written + "三十八年三月五日");
        for (const std::string &beyond : {std::string("0"), std::to_string(std::stoi(era.spoken) + 1)})
            expect_read_whole_or_kept("zh", era.written + beyond + "年", false);
    }
}

TEST(MandarinCalendarClasses, EveryCurrencyOfTheTables) {
    for (const TableRow &sign : table("zh", "currency_signs.tsv")) {
        EXPECT_EQ(spoken(sign.written + "12", "zh"), "十二" + sign.spoken) << sign.written;
        expect_read_whole_or_kept("zh", sign.written + "1,234.56", true);
        for (const char *kept : {"1.2.3", "12.505", "1,2"})
            if (sign.spoken == "元" || std::string(kept) != "12.505")
                expect_read_whole_or_kept("zh", sign.written + kept, false);
    }
    for (const TableRow &word : table("zh", "currency_words.tsv")) {
        EXPECT_EQ(spoken("12" + word.written, "zh"), "十二" + word.spoken) << word.written;
        expect_read_whole_or_kept("zh", "12.50" + word.written, true);
    }
    // Decimals of 元 are 角 and 分; other currencies keep a point without trailing zeros.
    EXPECT_EQ(spoken("¥12.50", "zh"), "十二元五角");
    EXPECT_EQ(spoken("¥12.05", "zh"), "十二元零五分");
    EXPECT_EQ(spoken("¥12.00", "zh"), "十二元");
    EXPECT_EQ(spoken("$12.50", "zh"), "十二点五美元");
    EXPECT_EQ(spoken("$12.00", "zh"), "十二美元");
}

TEST(MandarinCalendarClasses, EveryUnitOfTheTable) {
    for (const TableRow &unit : table("zh", "units.tsv")) {
        EXPECT_EQ(spoken("5" + unit.written, "zh"), "五" + unit.spoken) << unit.written;
        EXPECT_EQ(spoken("-3.5" + unit.written, "zh"), "负三点五" + unit.spoken) << unit.written;
        EXPECT_EQ(spoken("3-5" + unit.written, "zh"), "三到五" + unit.spoken) << unit.written;
        // A Latin letter more makes a word the table does not have: the whole run stays.
        if (static_cast<unsigned char>(unit.written.front()) < 0x80 &&
            static_cast<unsigned char>(unit.written.back()) < 0x80)
            expect_read_whole_or_kept("zh", "5" + unit.written + "q", false);
    }
}

TEST(MandarinCalendarClasses, RangesOfNumbersAndPercentages) {
    EXPECT_EQ(spoken("3-5个", "zh"), "三到五个");
    EXPECT_EQ(spoken("10%-20%", "zh"), "百分之十到百分之二十");
    EXPECT_EQ(spoken("1.5%-2.5%", "zh"), "百分之一点五到百分之二点五");
    // Not a span of two numbers: a leading zero, three parts, two dashes.
    for (const char *kept : {"3-05", "1-2-3-4", "3--5"})
        expect_read_whole_or_kept("zh", kept, false);
}

TEST(JapaneseCalendarClasses, DatesOfTheCalendarAreReadAndOthersKept) {
    expect_dates("ja", {"-", "/", "."});
}

TEST(JapaneseCalendarClasses, TimesWithinTheDayAreReadAndOthersKept) {
    expect_times("ja", "時", 24);
}

TEST(JapaneseCalendarClasses, EveryEraTakesItsYearsAndNoneBeyond) {
    for (const TableRow &era : table("ja", "eras.tsv")) {
        EXPECT_EQ(spoken(era.written + "6年", "ja"), era.written + "六年");
        EXPECT_EQ(spoken(era.written + "6年3月5日", "ja"), era.written + "六年三月五日");
        EXPECT_EQ(spoken(era.written + "元年", "ja"), era.written + "元年");
        for (const std::string &beyond : {std::string("0"), std::to_string(std::stoi(era.spoken) + 1)})
            expect_read_whole_or_kept("ja", era.written + beyond + "年", false);
    }
}

} // namespace calendar_classes_test
} // namespace
} // namespace dictel::test
