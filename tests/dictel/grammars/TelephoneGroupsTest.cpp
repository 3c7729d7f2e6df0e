// Telephone numbers whose groups look like years, or that are typed with blanks in a row, through the
// grammars of every language that reads telephone words and through the English rule engine: after a
// telephone word two groups that would each read as a year are the line's digits, in a year's place
// they stay years, and a number's groups stay one number whatever blanks part them while the cells of
// a table row stay apart.
#include "dictel/grammars/NothingLost.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dictel::test {
namespace telephone_groups_test {
namespace {

// How one language says a group of a line's digits, and what stands around two years in a year's place.
struct LanguageReading {
    const char *code;
    std::vector<std::string> telephone_words; // the words before the digits
    std::function<std::string(const std::string &)> group;
    std::string between_groups;
    std::string year_place_before, year_place_after; // none where a year reads otherwise than alone
};

std::string digit_by_digit(const std::string &group, const std::vector<std::string> &digit_words) {
    std::string out;
    for (const char digit : group)
        out += (out.empty() ? "" : " ") + digit_words[static_cast<std::size_t>(digit - '0')];
    return out;
}

// "9123" as "91 23", each pair a number, "0X" as zero and a digit.
std::string in_pairs(const std::string &group, const SpellOut &numbers, const std::vector<std::string> &digit_words) {
    std::string out;
    for (std::size_t at = 0; at < group.size(); at += 2) {
        const std::string pair = group.substr(at, 2);
        const std::string words = pair[0] == '0' ? digit_by_digit(pair, digit_words)
                                                 : with_blanks_for_hyphens(numbers.words(std::stoi(pair)));
        out += (out.empty() ? "" : " ") + words;
    }
    return out;
}

const std::vector<std::string> kEnglishDigits = {"zero", "one", "two",   "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};
const std::vector<std::string> kGermanDigits = {"null", "eins",  "zwei",   "drei", "vier",
                                                "fünf", "sechs", "sieben", "acht", "neun"};
const std::vector<std::string> kSpanishDigits = {"cero",  "uno",  "dos",   "tres", "cuatro",
                                                 "cinco", "seis", "siete", "ocho", "nueve"};
const std::vector<std::string> kHindiDigits = {"शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ"};
const std::vector<std::string> kKanjiDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const std::vector<std::string> kFrenchDigits = {"zéro", "un",  "deux", "trois", "quatre",
                                                "cinq", "six", "sept", "huit",  "neuf"};

std::vector<LanguageReading> languages() {
    static const SpellOut spanish("es", "%spellout-cardinal-masculine");
    static const SpellOut french("fr", "%spellout-cardinal-masculine");
    return {
        {"en",
         {"Call", "Call us on", "Our hotline is", "Phone:", "Dial", "Text", "Fax:", "Our helpline number is",
          "extension"},
         [](const std::string &group) { return digit_by_digit(group, kEnglishDigits); },
         ", ",
         "In",
         "we grew."},
        {"de",
         {"Rufen Sie uns unter", "Hotline:", "Unsere Hotline ist", "Telefon", "Fax:", "Die Nummer lautet", "Durchwahl"},
         [](const std::string &group) { return digit_by_digit(group, kGermanDigits); },
         ", ",
         "In den Jahren",
         "wuchsen wir."},
        {"es",
         {"Llame al", "Nuestra línea es", "Teléfono:", "Llámenos al", "Marque el", "fax"},
         [](const std::string &group) { return in_pairs(group, spanish, kSpanishDigits); },
         ", ",
         "En",
         "crecimos."},
        {"hi",
         {"फ़ोन", "कॉल करें", "हमारा हेल्पलाइन नंबर", "मोबाइल:"},
         [](const std::string &group) { return digit_by_digit(group, kHindiDigits); },
         ", ",
         "",
         ""}, // a year before "में" reads by hundreds, unlike a year alone

        {"fr",
         {"Appelez le", "Notre numéro est le", "Téléphone :", "Composez le", "Appelez-nous au", "fax"},
         [](const std::string &group) { return in_pairs(group, french, kFrenchDigits); },
         " ",
         "En",
         "nous avons grandi."},
    };
}

// "1800" as "一八零零": the digits of a line's number without blanks between them.
std::string kanji_digits(const std::string &group) {
    std::string out;
    for (const char digit : group)
        out += kKanjiDigits[static_cast<std::size_t>(digit - '0')];
    return out;
}

// Mandarin and Japanese, whose words stand without blanks; the blanks between the groups are kept.
std::vector<LanguageReading> unspaced_languages() {
    return {{"ja",
             {"電話", "電話番号は", "TEL：", "フリーダイヤル", "お問い合わせ電話番号", "FAX:"},
             kanji_digits,
             " ",
             "",
             ""},
            {"zh", {"电话", "拨打", "热线：", "请拨打", "联系电话", "传真"}, kanji_digits, " ", "", ""}};
}

// Groups of four digits that would each read as a year, 1000 to 2099.
std::vector<std::pair<std::string, std::string>> year_pairs(std::size_t count) {
    std::vector<std::pair<std::string, std::string>> pairs = {{"1800", "1234"}, {"1300", "1999"}, {"2019", "2020"}};
    std::mt19937 random(155);
    std::uniform_int_distribution<int> year(1000, 2099);
    while (pairs.size() < count)
        pairs.push_back({std::to_string(year(random)), std::to_string(year(random))});
    return pairs;
}

TEST(TelephoneGroups, YearsAfterATelephoneWordAreTheLinesDigits) {
    std::vector<LanguageReading> all = languages();
    for (LanguageReading &unspaced : unspaced_languages())
        all.push_back(std::move(unspaced));
    for (const LanguageReading &language : all)
        for (const std::string &words : language.telephone_words)
            for (const auto &[first, second] : year_pairs(8)) {
                const std::string text = words + " " + first + " " + second + ".";
                const std::string said =
                    words + " " + language.group(first) + language.between_groups + language.group(second) + ".";
                EXPECT_EQ(spoken(text, language.code), said) << language.code << ": " << text;
                if (std::string(language.code) == "en") {
                    EXPECT_EQ(spoken_by_rules(text, "en"), said) << "rules: " << text;
                }
            }
}

// In a year's place two years side by side read as each year alone.
TEST(TelephoneGroups, YearsInAYearsPlaceStayYears) {
    for (const LanguageReading &language : languages()) {
        if (language.year_place_before.empty())
            continue;
        for (const auto &[first, second] : year_pairs(12)) {
            const std::string text =
                language.year_place_before + " " + first + " " + second + " " + language.year_place_after;
            const std::string said = language.year_place_before + " " + spoken(first, language.code) + " " +
                                     spoken(second, language.code) + " " + language.year_place_after;
            EXPECT_EQ(spoken(text, language.code), said) << language.code << ": " << text;
            if (std::string(language.code) == "en") {
                EXPECT_EQ(spoken_by_rules(text, "en"),
                          "In " + spoken_by_rules(first, "en") + " " + spoken_by_rules(second, "en") + " we grew.")
                    << "rules: " << text;
            }
        }
    }
}

// A number typed with blanks in a row reads as it does with single blanks: a group that starts with 0,
// or three or four groups of a line's or a card's four digits.
TEST(TelephoneGroups, ANumbersGroupsStayOneNumberWhateverBlanksPartThem) {
    const std::vector<std::vector<std::string>> numbers = {
        {"020", "7946", "0958"}, {"030", "12345678"},     {"0171", "1234", "567"}, {"01", "23", "45", "67", "89"},
        {"7946", "0958"},        {"138", "1234", "5678"}, {"55", "1234", "5678"},  {"4111", "1111", "1111", "1111"}};
    const std::vector<std::string> gaps = {"  ", "   ", " \u00a0"};
    const std::vector<std::string> before = {"Phone: ", "Telefon ", "Teléfono: ", "Tel. ", ""};
    for (const LanguageReading &language : languages())
        for (const std::vector<std::string> &groups : numbers)
            for (const std::string &gap : gaps) {
                std::string single = groups.front(), typed = groups.front();
                for (std::size_t i = 1; i < groups.size(); ++i) {
                    single += " " + groups[i];
                    typed += gap + groups[i];
                }
                for (const std::string &label : before) {
                    const std::string line = label + typed + ".";
                    EXPECT_EQ(spoken(line, language.code), spoken(label + single + ".", language.code))
                        << language.code << ": " << line;
                    if (std::string(language.code) == "en") {
                        EXPECT_EQ(spoken_by_rules(line, "en"), spoken_by_rules(label + single + ".", "en"))
                            << "rules: " << line;
                    }
                }
            }
}

// In Mandarin and Japanese a number's groups after a telephone word are its digits, the blank between
// them kept, one blank for a number typed with blanks in a row; without such a word two years stay years.
TEST(TelephoneGroups, UnspacedGroupsAfterATelephoneWordAreDigits) {
    const std::vector<std::pair<std::string, std::string>> numbers = {
        {"0120 123 456", "零一二零 一二三 四五六"},   {"0120  123  456", "零一二零 一二三 四五六"},
        {"03  1234  5678", "零三 一二三四 五六七八"}, {"400 820 8820", "四零零 八二零 八八二零"},
        {"1300 1999", "一三零零 一九九九"},           {"138  1234  5678", "一三八 一二三四 五六七八"}};
    for (const LanguageReading &language : unspaced_languages())
        for (const std::string &words : language.telephone_words)
            for (const auto &[digits, said] : numbers)
                EXPECT_EQ(spoken(words + " " + digits + "。", language.code), words + " " + said + "。")
                    << language.code << ": " << words << " " << digits;
    EXPECT_EQ(spoken("2019 2020", "ja"), spoken("2019", "ja") + " " + spoken("2020", "ja"));
    EXPECT_EQ(spoken("2019 2020", "zh"), spoken("2019", "zh") + " " + spoken("2020", "zh"));
}

// The cells of a table row stay apart: two groups, groups that are all round numbers or all years, and
// amounts whose groups have no number's shape.
TEST(TelephoneGroups, TableCellsStayApart) {
    const std::vector<std::vector<std::string>> rows = {
        {"9123", "4567"},   {"1990", "2000", "2010"}, {"2017", "2018", "2019", "2020"},
        {"12", "500", "7"}, {"125", "250", "375"},    {"1200", "3400", "5600", "7800"}};
    for (const LanguageReading &language : languages())
        for (const std::vector<std::string> &cells : rows) {
            std::string row = "Totals:", said = "Totals:";
            for (const std::string &cell : cells) {
                row += "  " + cell;
                said += "  " + spoken(cell, language.code);
            }
            EXPECT_EQ(spoken(row, language.code), said) << language.code << ": " << row;
        }
}

} // namespace
} // namespace telephone_groups_test
} // namespace dictel::test
