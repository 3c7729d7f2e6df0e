// Telephone numbers whose groups look like years, or that are typed with blanks in a row, through the
// grammars of every language that reads telephone words and through the English rule engine: after a
// telephone word two groups that would each read as a year are the line's digits, in a year's place or
// after a word that names a line only in another sense they stay years, and a number's groups stay one
// number whatever blanks part them while the cells of a table row stay apart.
#include "dictel/grammars/NothingLost.hpp"
#include "lib/TelephoneWords.hpp"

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
          "extension", "Line:", "Our number is", "cell:"},
         [](const std::string &group) { return digit_by_digit(group, kEnglishDigits); },
         ", ",
         "In",
         "we grew."},
        {"de",
         {"Rufen Sie uns unter", "Hotline:", "Unsere Hotline ist", "Telefon", "Fax:", "Die Nummer lautet", "Durchwahl",
          "Nummer:"},
         [](const std::string &group) { return digit_by_digit(group, kGermanDigits); },
         ", ",
         "In den Jahren",
         "wuchsen wir."},
        {"es",
         {"Llame al", "Nuestra línea es", "Teléfono:", "Llámenos al", "Marque el", "fax", "Línea:"},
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
         {"Appelez le", "Notre numéro est le", "Téléphone :", "Composez le", "Appelez-nous au", "fax",
          "Ligne :", "Numéro vert :"},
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

// A number typed with blanks in a row reads as it does with single blanks: after a telephone word, or
// without one where a group starts with 0 or the number with its country code.
TEST(TelephoneGroups, ANumbersGroupsStayOneNumberWhateverBlanksPartThem) {
    struct Number {
        std::vector<std::string> groups;
        bool needs_label;
    };
    const std::vector<Number> numbers = {{{"020", "7946", "0958"}, false},
                                         {{"030", "12345678"}, false},
                                         {{"0171", "1234", "567"}, false},
                                         {{"01", "23", "45", "67", "89"}, false},
                                         {{"7946", "0958"}, false},
                                         {{"+44", "20", "7946", "0958"}, false},
                                         {{"138", "1234", "5678"}, true},
                                         {{"55", "1234", "5678"}, true},
                                         {{"4111", "1111", "1111", "1111"}, true}};
    const std::vector<std::string> gaps = {"  ", "   ", " \u00a0"};
    const std::vector<std::string> before = {"Phone: ", "Telefon ", "Teléfono: ", "Tel. ", ""};
    for (const LanguageReading &language : languages())
        for (const auto &[groups, needs_label] : numbers)
            for (const std::string &gap : gaps) {
                std::string single = groups.front(), typed = groups.front();
                for (std::size_t i = 1; i < groups.size(); ++i) {
                    single += " " + groups[i];
                    typed += gap + groups[i];
                }
                for (const std::string &label : before) {
                    if (needs_label && label.empty())
                        continue;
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
    // A full-width colon joins the first group to the word before: the groups after it are counts.
    EXPECT_EQ(spoken("传真：021  1234  5678", "zh"), "传真：零二一  一千二百三十四  五千六百七十八");
    EXPECT_EQ(spoken("FAX：021  1234  5678", "ja"), "FAX：零二一  千二百三十四  五千六百七十八");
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

// Years after a word that names a telephone number only in another sense, a noun of the sentence ("the
// call on", "Line", "La línea", "La marca de"), or after a word that is no telephone word in the
// language, read as they do after a word of no telephone sense at all.
TEST(TelephoneGroups, YearsAfterAWordThatIntroducesNoNumberStayYears) {
    struct Frame {
        const char *code;
        std::string before, plain_before, after;
    };
    const std::vector<Frame> frames = {{"en", "The call on", "The talk on", "budgets went well."},
                                       {"en", "Line", "Table", "shows the change."},
                                       {"en", "The line", "The queue", "was busy."},
                                       {"en", "Cell", "Table", "holds the totals."},
                                       {"en", "The number of", "The count of", "sales grew."},
                                       {"en", "Ligne", "Table", "shows the change."},
                                       {"es", "La línea", "La tabla", "fue buena."},
                                       {"es", "La marca de", "La cifra de", "fue un éxito."},
                                       {"es", "La cuenta de", "La cifra de", "creció."},
                                       {"fr", "La ligne", "La table", "montre le changement."},
                                       {"fr", "Le numéro de", "Le rapport de", "est sorti."},
                                       {"de", "Der Anruf von", "Der Besuch von", "war kurz."},
                                       {"hi", "कॉल पर", "बैठक पर", "के बजट पर चर्चा हुई।"}};
    const auto expect_as_plain = [](const Frame &frame, Speaker speak, const std::string &years) {
        const std::string plain = speak(frame.plain_before + " " + years + " " + frame.after, frame.code);
        ASSERT_EQ(plain.compare(0, frame.plain_before.size(), frame.plain_before), 0) << plain;
        EXPECT_EQ(speak(frame.before + " " + years + " " + frame.after, frame.code),
                  frame.before + plain.substr(frame.plain_before.size()))
            << (speak == spoken ? frame.code : "rules") << ": " << frame.before << " " << years;
    };
    for (const Frame &frame : frames)
        for (const auto &[first, second] : year_pairs(8)) {
            expect_as_plain(frame, spoken, first + " " + second);
            if (std::string(frame.code) == "en")
                expect_as_plain(frame, spoken_by_rules, first + " " + second);
        }
    // Where the years stand alone they are each year.
    EXPECT_EQ(spoken("Line 2019 2020 shows the change.", "en"), "Line twenty nineteen twenty twenty shows the change.");
    EXPECT_EQ(spoken_by_rules("The call on 2019 2020 budgets went well.", "en"),
              "The call on twenty nineteen twenty twenty budgets went well.");
}

// A line's number after a telephone word in sentences as people write them reads as the line's digits:
// before the sentence's verb, after a noun without its colon in three groups, and whatever joins the
// groups; two years stay years before a noun, and without a telephone word a range or a decimal stays.
TEST(TelephoneGroups, LineNumbersInSentencesReadAsDigits) {
    struct Case {
        const char *code;
        std::string text, said;
    };
    const std::vector<Case> cases = {
        {"en", "The hotline 1800 1234 opens at nine.", "The hotline one eight zero zero, one two three four opens at nine."},
        {"en", "This helpline 1300 1820 works again.",
         "This helpline one three zero zero, one eight two zero works again."},
        {"en", "The hotline 1800 1234 opened at nine.",
         "The hotline one eight zero zero, one two three four opened at nine."},
        {"en", "Cell 0493-3267.", "Cell zero four nine three, three two six seven."},
        {"en", "Cell 0493.3267.", "Cell zero four nine three, three two six seven."},
        {"en", "Call 555.1234 now.", "Call five five five, one two three four now."},
        {"en", "The phone 2019 2020 figures are up.", "The phone twenty nineteen twenty twenty figures are up."},
        {"en", "Check the call 2019 2020 totals.", "Check the call twenty nineteen twenty twenty totals."},
        {"en", "It ran 1990-2005.", "It ran nineteen ninety to two thousand five."},
        {"en", "The ratio was 0493.3267.", "The ratio was four hundred ninety three point three two six seven."},
        {"de", "Die Hotline 1800 1950 hilft sofort.", "Die Hotline eins acht null null, eins neun fünf null hilft sofort."},
        {"de", "Nummer 867 418 8614.", "Nummer acht sechs sieben, vier eins acht, acht sechs eins vier."},
        {"de", "Die Karte 2019 2020 Zahlen stiegen.",
         "Die Karte zweitausendneunzehn zweitausendzwanzig Zahlen stiegen."},
        {"fr", "Numéro 133  644  1036.", "Numéro cent trente trois six cent quarante quatre dix trente six."},
        {"fr", "Le numéro 979  430  8883 appartient à Anne.",
         "Le numéro neuf cent soixante dix neuf quatre cent trente quatre vingt huit quatre vingt trois appartient "
         "à Anne."},
        {"fr", "numéro 867 418 8614", "numéro huit cent soixante sept quatre cent dix huit quatre vingt six quatorze"},
        {"fr", "La carte 2019 2020 a augmenté.", "La carte deux mille dix neuf deux mille vingt a augmenté."}};
    for (const Case &c : cases) {
        EXPECT_EQ(spoken(c.text, c.code), c.said) << c.code << ": " << c.text;
        if (std::string(c.code) == "en") {
            EXPECT_EQ(spoken_by_rules(c.text, "en"), c.said) << "rules: " << c.text;
        }
    }
}

// Years after a telephone word used as a noun stay years before a form that the verb after it makes a noun
// ("results look", "records show"), and two years in order joined by a dash are a span of years; a line's
// groups before the sentence's verb keep their digits, as a telephone word's dashed line does.
TEST(TelephoneGroups, YearsInOrderAfterATelephoneNounStayYears) {
    struct Case {
        std::string text, said;
    };
    const std::vector<Case> cases = {
        {"The phone 2019 2020 results look strong.", "The phone twenty nineteen twenty twenty results look strong."},
        {"The mobile 2022 2023 results beat forecasts.",
         "The mobile twenty twenty two twenty twenty three results beat forecasts."},
        {"The fax 2019 2020 records show nothing.", "The fax twenty nineteen twenty twenty records show nothing."},
        {"The phone 2019 2020 figures are up.", "The phone twenty nineteen twenty twenty figures are up."},
        {"Phone 2019-2020 sales rose.", "Phone twenty nineteen to twenty twenty sales rose."},
        {"The hotline 1800 1234 opens at nine.", "The hotline one eight zero zero, one two three four opens at nine."},
        {"The hotline 1800 1234 opened at nine.",
         "The hotline one eight zero zero, one two three four opened at nine."},
        {"Cell 0493-3267.", "Cell zero four nine three, three two six seven."}};
    for (const Case &c : cases) {
        EXPECT_EQ(spoken(c.text, "en"), c.said) << c.text;
        EXPECT_EQ(spoken_by_rules(c.text, "en"), c.said) << "rules: " << c.text;
    }
}

// The numbers of table rows: the shapes of a line's or a card's number among them, and random rows of
// two to five cells of two to four digits, none led by 0.
std::vector<std::vector<std::string>> row_cells(std::size_t count) {
    std::vector<std::vector<std::string>> rows = {{"4521", "3890", "5102", "4877"}, {"125", "1500", "2750"},
                                                  {"138", "1234", "5678"},          {"55", "1234", "5678"},
                                                  {"4111", "1111", "1111", "1111"}, {"2019", "2020"}};
    std::mt19937 random(159);
    while (rows.size() < count) {
        std::vector<std::string> cells(2 + random() % 4);
        for (std::string &cell : cells) {
            cell = std::to_string(1 + random() % 9);
            for (std::size_t more = 1 + random() % 3; more > 0; --more)
                cell += std::to_string(random() % 10);
        }
        rows.push_back(cells);
    }
    return rows;
}

std::string joined_with(const std::vector<std::string> &parts, const std::string &between) {
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : between) + part;
    return out;
}

const std::vector<std::string> kGapsInARow = {"  ", "   ", " \u00a0"};

// Whether `said` is `label`, white space, then `cells`.
bool reads_as_cells(const std::string &said, const std::string &label, const std::string &cells) {
    if (label.empty())
        return said == cells;
    if (said.size() < label.size() + cells.size() || said.compare(0, label.size(), label) != 0 ||
        !ends_with(said, cells))
        return false;
    std::string between = said.substr(label.size(), said.size() - label.size() - cells.size());
    for (std::size_t at; (at = between.find("\u00a0")) != std::string::npos;)
        between.erase(at, 2);
    return between.find_first_not_of(' ') == std::string::npos;
}

// After a label that is no telephone word, or none, groups typed with blanks in a row are the cells of a
// table row whatever their sizes, each read alone; the rule engine may mark them as a list with commas.
// Expects the cells apart by `gap`, after `label` and `gap` where there is one, to read cell by cell, each
// as alone; the rule engine may mark them as a list with commas.
void expect_cells(const char *code, const std::string &label, const std::vector<std::string> &cells,
                  const std::string &gap) {
    const std::string line = (label.empty() ? "" : label + gap) + joined_with(cells, gap);
    std::vector<std::string> said_cells;
    for (const std::string &cell : cells)
        said_cells.push_back(spoken(cell, code));
    const std::string said = spoken(line, code);
    EXPECT_TRUE(reads_as_cells(said, label, joined_with(said_cells, gap))) << code << ": " << line << " => " << said;
    if (std::string(code) != "en")
        return;
    said_cells.clear();
    for (const std::string &cell : cells)
        said_cells.push_back(spoken_by_rules(cell, "en"));
    std::string by_rules = spoken_by_rules(line, "en");
    for (std::size_t at; (at = by_rules.find("," + gap)) != std::string::npos;)
        by_rules.erase(at, 1);
    EXPECT_TRUE(reads_as_cells(by_rules, label, joined_with(said_cells, gap)))
        << "rules: " << line << " => " << by_rules;
}

// Labels of table rows that are no telephone word, and none, in every language.
const std::vector<std::pair<const char *, std::vector<std::string>>> &row_labels() {
    static const std::vector<std::pair<const char *, std::vector<std::string>>> labels = {
        {"en", {"", "Sales", "Errors:", "Totals:", "Line total:"}},
        {"de", {"", "Umsatz", "Fehler:"}},
        {"es", {"", "Ventas", "Errores:"}},
        {"fr", {"", "Erreurs", "Ventes :"}},
        {"hi", {"", "बिक्री", "कुल:"}},
        {"zh", {"", "销售", "合计："}},
        {"ja", {"", "売上", "合計："}}};
    return labels;
}

TEST(TelephoneGroups, TableRowsWithoutATelephoneWordAreCells) {
    for (const auto &[code, language_labels] : row_labels())
        for (const std::vector<std::string> &cells : row_cells(40))
            for (const std::string &gap : kGapsInARow)
                for (const std::string &label : language_labels)
                    expect_cells(code, label, cells, gap);
}

// The rule engine keeps the white space written between the numbers it reads apart.
std::string with_single_blanks(std::string text) {
    for (std::size_t at; (at = text.find("\u00a0")) != std::string::npos;)
        text.replace(at, 2, " ");
    for (std::size_t at; (at = text.find("  ")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// Groups of a line's or a card's number (555 1234, 9123 4567, 138 1234 5678, 55 1234 5678, 4111 1111 1111
// 1111) of random digits, none led by 0.
std::vector<std::vector<std::string>> number_groups(std::size_t count) {
    const std::vector<std::vector<std::size_t>> shapes = {{3, 4}, {4, 4}, {3, 4, 4}, {2, 4, 4}, {4, 4, 4, 4}};
    std::vector<std::vector<std::string>> numbers = {{"2019", "2020"}, {"125", "1500", "2750"}};
    std::mt19937 random(1559);
    while (numbers.size() < count) {
        std::vector<std::string> groups;
        for (const std::size_t size : shapes[numbers.size() % shapes.size()]) {
            std::string group = std::to_string(1 + random() % 9);
            while (group.size() < size)
                group += std::to_string(random() % 10);
            groups.push_back(group);
        }
        numbers.push_back(groups);
    }
    return numbers;
}

// After a telephone word the groups of a number are one number, read as with single blanks (the rule
// engine keeps the blanks as written between what it reads apart).
TEST(TelephoneGroups, GroupsAfterATelephoneWordStayOneNumberWhateverBlanksPartThem) {
    std::vector<LanguageReading> all = languages();
    for (LanguageReading &unspaced : unspaced_languages())
        all.push_back(std::move(unspaced));
    for (const std::vector<std::string> &groups : number_groups(21))
        for (const std::string &gap : kGapsInARow)
            for (const LanguageReading &language : all)
                for (const std::string &words : language.telephone_words) {
                    const std::string line = words + " " + joined_with(groups, gap) + ".";
                    const std::string single = words + " " + joined_with(groups, " ") + ".";
                    EXPECT_EQ(spoken(line, language.code), spoken(single, language.code))
                        << language.code << ": " << line;
                    if (std::string(language.code) == "en") {
                        EXPECT_EQ(with_single_blanks(spoken_by_rules(line, "en")), spoken_by_rules(single, "en"))
                            << "rules: " << line;
                    }
                }
}

// Groups of no number's shape stay cells after a telephone word too: read together they would join
// into amounts never written ("44  311" is no forty four thousand, nor "1  800  555" in French).
TEST(TelephoneGroups, GroupsOfNoNumbersShapeAfterATelephoneWordAreCells) {
    const std::vector<std::vector<std::string>> rows = {{"5143", "44", "311", "3372", "49"},
                                                        {"465", "467", "142", "6679"},
                                                        {"1", "800", "555", "1212"},
                                                        {"12", "500", "7"},
                                                        {"7868", "127"}};
    for (const LanguageReading &language : languages())
        for (const std::string &words : language.telephone_words) {
            if (words.back() != ':')
                continue; // a label with its colon parts its own cell
            for (const std::vector<std::string> &cells : rows)
                expect_cells(language.code, words, cells, "  ");
        }
}

// How far a sweep goes: a lean sample for every run, every case on demand.
struct Reach {
    std::size_t numbers_per_shape, year_pairs, articles;
    bool capitalized; // also each word with a capital, as at a sentence's start
};
constexpr Reach kSample{1, 2, 2, false};
constexpr Reach kEverything{12, 8, 100, true};

struct SpacedLanguage {
    const char *code;
    std::vector<std::string> phrases; // off the lists: a noun after a possessive, a link and a later link
    std::string thousands;            // the word an amount of thousands is read with
    std::string plain_noun, going_on; // a noun of no telephone sense, and a sentence going on after years
    std::string introduction, copula; // words that introduce a number before an article, and "is"
    std::string verb_going_on;        // a sentence going on with its verb after a noun and its number
};

const std::vector<SpacedLanguage> &spaced_languages() {
    static const std::vector<SpacedLanguage> all = {
        {"en",
         {"Your number", "Contact us on", "Reach me at"},
         "thousand",
         "report",
         "figures are up.",
         "Call",
         "is",
         "opens at nine."},
        {"de", {"Ihre Nummer", "Unsere Nummer"}, "tausend", "Bericht", "Zahlen stiegen.", "Rufen Sie", "ist",
         "hilft sofort."},
        // Spanish and French put a noun's years after it, before its verb: no verb tells years from a line.
        {"es", {"Su número", "Nuestra línea"}, " mil", "informe", "creció.", "Llame a", "está", ""},
        {"fr", {"Votre numéro", "Notre ligne"}, "mille", "rapport", "a augmenté.", "Appelez", "est", ""},
        {"hi", {"हमारा नंबर"}, "हज़ार", "", "", "", "", ""}};
    return all;
}

std::string capitalized(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Every telephone word and noun of the language as listed, and with a capital where asked.
std::vector<std::string> telephone_words_of(const char *code, const Reach &reach) {
    const telephone_words::SpacedWords &words = telephone_words::spaced(code);
    std::vector<std::string> all = words.labels;
    all.insert(all.end(), words.nouns.begin(), words.nouns.end());
    if (reach.capitalized)
        for (std::size_t i = 0, listed = all.size(); i < listed; ++i)
            if (capitalized(all[i]) != all[i])
                all.push_back(capitalized(all[i]));
    return all;
}

bool is_listed(const std::string &word, const std::vector<std::string> &list) {
    for (const std::string &listed : list)
        if (capitalized(listed) == capitalized(word))
            return true;
    return false;
}

// Numbers in each shape of a line's or a card's number, no group led by 0, 1 or 2 so that none is a year.
std::vector<std::vector<std::string>> line_numbers(std::size_t per_shape) {
    const std::vector<std::vector<std::size_t>> shapes = {{3, 4},    {3, 3, 4}, {4, 4},
                                                          {3, 4, 4}, {2, 4, 4}, {4, 4, 4, 4}};
    std::vector<std::vector<std::string>> numbers = {{"867", "418", "8614"}};
    std::mt19937 random(165);
    for (std::size_t round = 0; round < per_shape; ++round)
        for (const std::vector<std::size_t> &shape : shapes) {
            std::vector<std::string> groups;
            for (const std::size_t size : shape) {
                std::string group = std::to_string(3 + random() % 7);
                while (group.size() < size)
                    group += std::to_string(random() % 10);
                groups.push_back(group);
            }
            numbers.push_back(groups);
        }
    return numbers;
}

std::string english_digits(const std::vector<std::string> &groups) {
    std::vector<std::string> said;
    for (const std::string &group : groups)
        said.push_back(digit_by_digit(group, kEnglishDigits));
    return joined_with(said, ", ");
}

// Line numbers joined by dashes or points, one of them led by 0 as a trunk's number is.
std::vector<std::vector<std::string>> marked_line_numbers(std::size_t per_shape) {
    std::vector<std::vector<std::string>> numbers = line_numbers(per_shape);
    numbers.push_back({"0493", "3267"});
    numbers.push_back({"020", "7946", "0958"});
    return numbers;
}

// After every telephone word and noun of a language, with its colon or without, and after phrases off
// the lists, a number of a line's shape typed with blanks in a row reads as with single blanks, never
// as amounts where the word introduces it or the groups are three, three and four digits, nor after an
// article before the word where the sentence goes on; in English, digit by digit in both paths, also
// where dashes or points join the groups.
void expect_line_numbers_read_as_one(const Reach &reach) {
    for (const SpacedLanguage &language : spaced_languages()) {
        std::vector<std::string> words = telephone_words_of(language.code, reach);
        words.insert(words.end(), language.phrases.begin(), language.phrases.end());
        const telephone_words::SpacedWords &listed = telephone_words::spaced(language.code);
        for (const std::string &bare : words)
            for (const bool colon : {false, true})
                for (const std::vector<std::string> &groups : line_numbers(reach.numbers_per_shape)) {
                    const std::string word = bare + (colon ? ":" : "");
                    const std::string single = word + " " + joined_with(groups, " ") + ".";
                    const std::string doubled = word + " " + joined_with(groups, "  ") + ".";
                    const std::string said = spoken(single, language.code);
                    EXPECT_EQ(spoken(doubled, language.code), said) << language.code << ": " << doubled;
                    // German and Hindi read "555 1234" as two numbers after a telephone word as well.
                    const bool three_and_four = groups.size() == 2 && groups.front().size() == 3;
                    const bool three_three_four = groups.size() == 3 && groups[1].size() == 3;
                    const bool introduces =
                        (colon || is_listed(bare, listed.labels) || three_three_four) && !three_and_four;
                    if (introduces) {
                        EXPECT_EQ(said.find(language.thousands), std::string::npos)
                            << language.code << ": " << single << " => " << said;
                    }
                    const bool english = std::string(language.code) == "en";
                    if (!colon && !listed.articles.empty() && !ends_with(bare, ".")) {
                        const std::string article = capitalized(listed.articles.front());
                        const std::string going_on = " " + language.going_on;
                        const std::string line = article + " " + word + " " + joined_with(groups, "  ") + going_on;
                        const std::string alone = word + " " + joined_with(groups, " ") + going_on;
                        EXPECT_EQ(spoken(line, language.code), article + " " + spoken(alone, language.code))
                            << language.code << ": " << line;
                        if (english) {
                            EXPECT_EQ(with_single_blanks(spoken_by_rules(line, "en")),
                                      article + " " + spoken_by_rules(alone, "en"))
                                << "rules: " << line;
                        }
                    }
                    if (!english)
                        continue;
                    const std::string digits = word + " " + english_digits(groups) + ".";
                    EXPECT_EQ(said, digits) << single;
                    EXPECT_EQ(spoken_by_rules(single, "en"), digits) << "rules: " << single;
                    EXPECT_EQ(with_single_blanks(spoken_by_rules(doubled, "en")), digits) << "rules: " << doubled;
                }
        if (std::string(language.code) != "en")
            continue;
        for (const std::string &word : words)
            for (const std::vector<std::string> &groups : marked_line_numbers(reach.numbers_per_shape))
                for (const char *mark : {"-", "."}) {
                    const std::string line = word + " " + joined_with(groups, mark) + ".";
                    const std::string digits = word + " " + english_digits(groups) + ".";
                    EXPECT_EQ(spoken(line, "en"), digits) << line;
                    EXPECT_EQ(spoken_by_rules(line, "en"), digits) << "rules: " << line;
                }
    }
}

TEST(TelephoneWordSweep, LineNumbersAfterEveryTelephoneWordReadAsOne) {
    expect_line_numbers_read_as_one(kSample);
}

TEST(TelephoneWordSweep, LineNumbersAfterEveryTelephoneWordReadAsOneExhaustively) {
    expect_line_numbers_read_as_one(kEverything);
}

// Every row label of each language, with its colon and without, and a label that names no line in
// English ("Contact"): none of them is a telephone word.
std::vector<std::pair<const char *, std::vector<std::string>>> labels_with_and_without_colons() {
    std::vector<std::pair<const char *, std::vector<std::string>>> all;
    for (const auto &[code, listed] : row_labels()) {
        const std::string colon = code == std::string("fr")                                  ? " :"
                                  : (code == std::string("zh") || code == std::string("ja")) ? "："
                                                                                             : ":";
        std::vector<std::string> labels;
        std::vector<std::string> bare_labels(listed.begin(), listed.end());
        if (code == std::string("en"))
            bare_labels.push_back("Contact");
        for (std::string bare : bare_labels) {
            if (bare.empty())
                continue;
            if (ends_with(bare, colon))
                bare.erase(bare.size() - colon.size());
            labels.push_back(bare);
            labels.push_back(bare + colon);
        }
        all.emplace_back(code, labels);
    }
    return all;
}

// `count` digits, the first of them not 0.
std::string random_digits(std::size_t count, std::mt19937 &random) {
    std::string digits = std::to_string(1 + random() % 9);
    while (digits.size() < count)
        digits += std::to_string(random() % 10);
    return digits;
}

// After every row label, with its colon and without, a "+" and one to three digits before the groups of
// each line shape (and those a number takes only after a code) are a country code and one number, read as with no label
// before them (in English digit by digit in both paths); a signed first cell of four or five digits, before the same
// groups or a row's random cells, stays a cell ("Sales +6547  2885  8367").
void expect_signed_first_groups_after_labels(const Reach &reach) {
    std::mt19937 random(1657);
    std::vector<std::vector<std::string>> numbers = line_numbers(reach.numbers_per_shape);
    numbers.push_back({"1", "23", "45", "67", "89"}); // shapes a number takes only after a country code
    numbers.push_back({"2", "9876", "5432"});
    std::vector<std::vector<std::string>> rows = row_cells(8 * reach.numbers_per_shape);
    rows.insert(rows.end(), numbers.begin(), numbers.end());
    for (const auto &[code, labels] : labels_with_and_without_colons())
        for (const std::string &label : labels) {
            for (const std::vector<std::string> &groups : numbers)
                for (std::size_t code_digits = 1; code_digits <= 3; ++code_digits) {
                    const std::string country = random_digits(code_digits, random);
                    const std::string alone = spoken("+" + country + " " + joined_with(groups, " "), code);
                    for (const std::string gap : {" ", "  "}) {
                        const std::string line = label + gap + "+" + country + gap + joined_with(groups, gap);
                        EXPECT_EQ(with_single_blanks(spoken(line, code)), with_single_blanks(label + " " + alone))
                            << code << ": " << line;
                        if (code != std::string("en"))
                            continue;
                        const std::string digits = label + " plus " +
                                                   english_digits(std::vector<std::string>{country}) + ", " +
                                                   english_digits(groups);
                        EXPECT_EQ(with_single_blanks(spoken(line, "en")), digits) << line;
                        EXPECT_EQ(with_single_blanks(spoken_by_rules(line, "en")), digits) << "rules: " << line;
                    }
                }
            for (const std::vector<std::string> &row : rows) {
                std::vector<std::string> cells = row;
                cells.front() = "-" + row.front(); // a minus is no country code's, whatever its digits
                expect_cells(code, label, cells, "  ");
                cells.front() = "+" + random_digits(4 + random() % 2, random);
                expect_cells(code, label, cells, "  ");
            }
        }
    EXPECT_EQ(spoken("+44  20  7946  0958", "en"),
              "plus four four, two zero, seven nine four six, zero nine five eight");
}

TEST(TelephoneWordSweep, SignedFirstGroupsAfterALabelAreACountryCodeOrACell) {
    expect_signed_first_groups_after_labels(kSample);
}

TEST(TelephoneWordSweep, SignedFirstGroupsAfterALabelAreACountryCodeOrACellExhaustively) {
    expect_signed_first_groups_after_labels(kEverything);
}

// Years after a telephone word used as a noun, an article before it, read as after a noun of no
// telephone sense where the sentence goes on; before a copula, at the sentence's end or after words that
// introduce a number before the article they stay the noun's digits.
void expect_years_after_nouns(const Reach &reach) {
    for (const SpacedLanguage &language : spaced_languages()) {
        const telephone_words::SpacedWords &listed = telephone_words::spaced(language.code);
        if (listed.articles.empty())
            continue;
        const bool english = std::string(language.code) == "en";
        const std::size_t articles = std::min(reach.articles, listed.articles.size());
        for (const std::string &word : telephone_words_of(language.code, reach))
            for (std::size_t a = 0; a < articles && !ends_with(word, "."); ++a) // an abbreviation is no noun
                for (const auto &[first, second] : year_pairs(reach.year_pairs)) {
                    const std::string article = capitalized(listed.articles[a]);
                    const std::string years = first + " " + second;
                    const std::string plain = spoken(
                        article + " " + language.plain_noun + " " + years + " " + language.going_on, language.code);
                    const std::string plain_start = article + " " + language.plain_noun;
                    ASSERT_EQ(plain.compare(0, plain_start.size(), plain_start), 0) << plain;
                    const std::string noun = article + " " + word;
                    EXPECT_EQ(spoken(noun + " " + years + " " + language.going_on, language.code),
                              noun + plain.substr(plain_start.size()))
                        << language.code << ": " << noun << " " << years;
                    if (!is_listed(word, listed.labels))
                        continue;
                    std::vector<std::string> rests = {years + " " + language.copula + " " + language.going_on,
                                                      years + "."};
                    if (!language.verb_going_on.empty())
                        rests.push_back(years + " " + language.verb_going_on);
                    for (const std::string &rest : rests) {
                        EXPECT_EQ(spoken(noun + " " + rest, language.code),
                                  article + " " + spoken(word + " " + rest, language.code))
                            << language.code << ": " << noun << " " << rest;
                        if (english) {
                            EXPECT_EQ(spoken_by_rules(noun + " " + rest, "en"),
                                      article + " " + spoken_by_rules(word + " " + rest, "en"))
                                << "rules: " << noun << " " << rest;
                        }
                    }
                    const std::string introduced = language.introduction + " " + listed.articles[a];
                    const std::string called = word + " " + years + " " + language.going_on;
                    EXPECT_EQ(spoken(introduced + " " + called, language.code),
                              introduced + " " + spoken(called, language.code))
                        << language.code << ": " << introduced << " " << called;
                    if (!english)
                        continue;
                    const std::string by_rules_plain = spoken_by_rules(
                        article + " " + language.plain_noun + " " + years + " " + language.going_on, "en");
                    EXPECT_EQ(spoken_by_rules(noun + " " + years + " " + language.going_on, "en"),
                              noun + by_rules_plain.substr(plain_start.size()))
                        << "rules: " << noun << " " << years;
                    EXPECT_EQ(spoken_by_rules(noun + " " + years + " is up.", "en"),
                              article + " " + spoken_by_rules(word + " " + years + " is up.", "en"))
                        << "rules: " << noun << " " << years << " is up.";
                }
    }
    EXPECT_EQ(spoken("Check the call 2019 2020 totals.", "en"), "Check the call twenty nineteen twenty twenty totals.");
    EXPECT_EQ(spoken_by_rules("The phone 2019 2020 figures are up.", "en"),
              "The phone twenty nineteen twenty twenty figures are up.");
}

TEST(TelephoneWordSweep, YearsAfterATelephoneWordUsedAsANounStayYears) {
    expect_years_after_nouns(kSample);
}

TEST(TelephoneWordSweep, YearsAfterATelephoneWordUsedAsANounStayYearsExhaustively) {
    expect_years_after_nouns(kEverything);
}

} // namespace
} // namespace telephone_groups_test
} // namespace dictel::test
