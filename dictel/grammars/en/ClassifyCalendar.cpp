// English dates and times. Years, days and clock values are few enough to be listed: their words are
// worked out here from the number tables and become string maps.
#include "ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dictel::grammars::en::classify {

namespace {

// Bonus of a decade over a quantity of seconds ("1990 s").
constexpr float kDecadeBonus = -0.03f;

std::string words(const NumberTables &tables, int value) {
    return plain_words(tables, value);
}

// The values 0..`last` written with any leading zeros, to words.
Fst listed_values(int last, const std::function<std::string(int)> &spoken, int first = 0) {
    std::vector<StringMapRow> rows;
    for (int value = first; value <= last; ++value)
        rows.push_back({std::to_string(value), spoken(value), 0.0f});
    return seq({erase(zeros()), string_map(rows)});
}

// Every four-digit year's words: "nineteen ninety nine", "two thousand five", "nineteen oh five".
std::string year_words(const NumberTables &tables, int year) {
    const int century = year / 100;
    const int rest = year % 100;
    if (year == 0)
        return "zero";
    if (year < 100)
        return words(tables, year);
    const std::string oh = rest < 10 ? " oh " : " ";
    if (year < 1000)
        return rest == 0 ? words(tables, century) + " hundred" : words(tables, century) + oh + words(tables, rest);
    if (rest != 0) {
        if (year >= 2001 && year <= 2009)
            return "two thousand " + words(tables, rest);
        return words(tables, century) + oh + words(tables, rest);
    }
    if (year % 1000 != 0)
        return words(tables, century) + " hundred";
    return words(tables, year / 1000) + " thousand";
}

std::string four_digits(int value) {
    std::string text = std::to_string(value);
    return std::string(4 - text.size(), '0') + text;
}

// Four digits, leading zeros included ("0999"), to the year's words.
Fst four_digit_year(const NumberTables &tables) {
    std::vector<StringMapRow> rows;
    for (int year = 0; year <= 9999; ++year)
        rows.push_back({four_digits(year), year_words(tables, year), 0.0f});
    return string_map(rows);
}

// A year field of a numeric date: two digits ("24", "05" digit by digit) or four.
Fst two_or_four_digit_year(const Numbers &n) {
    std::vector<StringMapRow> rows;
    for (int value = 0; value < 100; ++value) {
        const std::string written = (value < 10 ? "0" : "") + std::to_string(value);
        rows.push_back({written, value < 10 ? "zero " + words(n.tables, value) : words(n.tables, value), 0.0f});
    }
    return any_of({string_map(rows), four_digit_year(n.tables)});
}

// "1990s", "1990 s", "'90s": a four-digit year from 1000 or a two-digit number ending in 0, its last
// word made plural. Only the two digits stand for a year cut short: an apostrophe before a whole year is
// a quote mark, which stays ("'1990s'").
Fst decade(const NumberTables &tables) {
    static const std::map<std::string, std::string> plurals = {
        {"ten", "tens"},        {"twenty", "twenties"},  {"thirty", "thirties"},   {"forty", "forties"},
        {"fifty", "fifties"},   {"sixty", "sixties"},    {"seventy", "seventies"}, {"eighty", "eighties"},
        {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"}};
    const auto plural_of = [&](const std::string &spoken) {
        const std::size_t blank = spoken.rfind(' ');
        const std::string head = blank == std::string::npos ? "" : spoken.substr(0, blank + 1);
        const auto found = plurals.find(spoken.substr(blank == std::string::npos ? 0 : blank + 1));
        return found == plurals.end() ? std::string() : head + found->second;
    };
    std::vector<StringMapRow> rows;
    for (int year = 1000; year <= 9990; year += 10)
        if (const std::string spoken = plural_of(year_words(tables, year)); !spoken.empty())
            rows.push_back({std::to_string(year), spoken, 0.0f});
    std::vector<StringMapRow> two_digit_rows;
    for (int value = 10; value <= 90; value += 10)
        two_digit_rows.push_back({std::to_string(value), plural_of(words(tables, value)), 0.0f});
    const Fst apostrophe = optional(erase("'"));
    const Fst s = seq({optional(erase(" ")), erase("s")});
    // "50 s" is a quantity of seconds, "1990 s" a decade.
    return any_of({weighted(write_field("year", seq({string_map(rows), s})), kDecadeBonus),
                   write_field("year", seq({apostrophe, string_map(two_digit_rows), s}))});
}

// A month's name or abbreviation in any case, with any dots after it.
Fst month_name(const std::filesystem::path &source_folder, bool dots) {
    std::vector<Fst> names;
    for (const auto &row : read_rows(data(source_folder, "months.tsv")))
        names.push_back(cross(any_case(row.at(0)), accept(row.at(1))));
    const Fst name = any_of(names);
    return dots ? seq({name, erase(star(accept(".")))}) : name;
}

Fst day_ordinal(const NumberTables &tables) {
    return listed_values(
        31, [&](int day) { return tables.ordinal[static_cast<std::size_t>(day)]; }, 1);
}

// A day of a word date: digits with any ordinal suffix ("3rd", "3th", "03").
Fst day_with_suffix(const NumberTables &tables) {
    const Fst suffix = any_of({accept("st"), accept("nd"), accept("rd"), accept("th")});
    return seq({day_ordinal(tables), optional(erase(suffix))});
}

Fst month_number(const std::filesystem::path &source_folder) {
    const Rows months = read_rows(data(source_folder, "months.tsv"));
    return listed_values(
        12, [&](int month) { return months.at(static_cast<std::size_t>(month - 1)).at(1); }, 1);
}

struct DateParts {
    Fst month;       // month field from a name
    Fst month_plain; // month field from a name without dots
    Fst numbered;    // month field from a number 1..12
    Fst day;         // day field, ordinal suffix allowed
    Fst day_plain;   // day field, digits only
};

// "March 3", "Mar. 3rd, 2024", "3 March 2024", "the 3 March": words separated by blanks, commas
// or dashes; any comma puts one before the year.
Fst word_date(const DateParts &parts, const NumberTables &tables) {
    const Fst separator = plus(one_of(U" -"));
    const Fst any_separator = plus(one_of(U" ,-"));
    const Fst with_comma = seq({star(one_of(U" ,-")), accept(","), star(one_of(U" ,-"))});
    const Fst year = four_digit_year(tables);
    const Fst plain_year = seq({erase(separator), write_field("year", year)});
    const Fst comma_year = seq({erase(with_comma), write_field("year", seq({insert(", "), year}))});
    const Fst month_first = seq({parts.month, erase(any_separator), parts.day});
    const Fst day_first = seq({parts.day, erase(any_separator), parts.month});
    std::vector<Fst> forms;
    for (const Fst &date : {month_first, day_first}) {
        forms.push_back(date);
        forms.push_back(seq({date, plain_year}));
    }
    // A comma between the first two words also speaks one before the year.
    const Fst month_first_comma = seq({parts.month, erase(with_comma), parts.day});
    const Fst day_first_comma = seq({parts.day, erase(with_comma), parts.month});
    for (const Fst &date : {month_first, day_first})
        forms.push_back(seq({date, comma_year}));
    for (const Fst &date : {month_first_comma, day_first_comma})
        forms.push_back(seq({date, any_of({plain_year, comma_year})}));
    forms.push_back(seq({erase("the "), day_first, optional(any_of({plain_year, comma_year}))}));
    forms.push_back(seq({erase("the "), day_first_comma, any_of({plain_year, comma_year})}));
    return seq({any_of(forms), write_order_marker()});
}

// "3/14/2024", "14.3.24", "2024-03-14", "Mar/14/24": two separators of one kind. A year written
// first is still spoken last: its record has no order marker and is spoken month, day, year.
Fst numeric_date(const DateParts &parts, const Numbers &n) {
    std::vector<Fst> forms;
    const Fst year_last = write_field("year", two_or_four_digit_year(n));
    const Fst year_first = write_field("year", four_digit_year(n.tables));
    for (const char *sign : {"/", "-", "."}) {
        const Fst separator = erase(sign);
        const Fst &named_month = std::string(sign) == "." ? parts.month_plain : parts.month;
        const std::vector<Fst> ordered = {seq({named_month, separator, parts.day, separator, year_last}),
                                          seq({parts.numbered, separator, parts.day_plain, separator, year_last})};
        forms.push_back(seq({any_of(ordered), write_order_marker()}));
        forms.push_back(seq({year_first, separator, parts.numbered, separator, parts.day}));
    }
    return any_of(forms);
}

// "14/3/2024": a first number from 13 to 31 is the day, spoken "the fourteenth of march".
Fst numeric_day_first(const NumberTables &tables, const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst day = write_field("day", listed_values(
                                           31, [&](int d) { return tables.ordinal[static_cast<std::size_t>(d)]; }, 13));
    const Fst month = write_field("month", month_number(source_folder));
    const Fst year = write_field("year", two_or_four_digit_year(n));
    std::vector<Fst> forms;
    for (const char *sign : {"/", "-", "."})
        forms.push_back(seq({day, erase(sign), month, erase(sign), year}));
    return seq({any_of(forms), write_order_marker()});
}

// "1Q2020", "3q 21": the quarter and its year.
Fst quarter(const NumberTables &tables) {
    const Fst number = listed_values(
        4, [&](int q) { return "the " + tables.ordinal[static_cast<std::size_t>(q)]; }, 1);
    std::vector<StringMapRow> two_digit;
    for (int value = 0; value < 100; ++value)
        two_digit.push_back({(value < 10 ? "0" : "") + std::to_string(value), year_words(tables, value), 0.0f});
    const Fst year = any_of({string_map(two_digit), four_digit_year(tables)});
    const Fst q = seq({optional(erase(" ")), erase(chars("[qQ]")), optional(erase(" ")), insert(" quarter of ")});
    return write_field("year", seq({number, q, year}));
}

// "500 BC", "1066 a.d.": the year's words and the era in capitals, both in the year's text. A dot
// after an era written without dots ends the sentence.
Fst era(const NumberTables &tables) {
    std::vector<Fst> markers;
    for (const auto &[first, second] : {std::pair{'a', 'd'}, std::pair{'b', 'c'}}) {
        const auto letter = [](char c) {
            const char both[] = {'[', c, static_cast<char>(c - 'a' + 'A'), ']', '\0'};
            return cross(chars(both), accept(std::string(1, static_cast<char>(c - 'a' + 'A'))));
        };
        markers.push_back(seq({letter(first), letter(second)}));
        markers.push_back(seq({letter(first), erase("."), letter(second), optional(erase("."))}));
    }
    const Fst marker = any_of(markers);
    const Fst value = listed_values(9999, [&](int year) { return year_words(tables, year); });
    return write_field("year", seq({value, accept(" "), marker}));
}

// "1999": four digits from 1000 to 2099 that are not a whole number of centuries.
Fst bare_year(const NumberTables &tables) {
    std::vector<StringMapRow> rows;
    for (int year = 1000; year <= 2099; ++year)
        if (year % 100 != 0)
            rows.push_back({std::to_string(year), year_words(tables, year), 0.0f});
    return write_field("year", string_map(rows));
}

// Four digits from 1000 to 2099 to the year's words.
Fst year_from_1000_to_2099(const NumberTables &tables) {
    std::vector<StringMapRow> rows;
    for (int year = 1000; year <= 2099; ++year)
        rows.push_back({std::to_string(year), year_words(tables, year), 0.0f});
    return string_map(rows);
}

// "1939-1945", "1914–1918": two years from 1000 to 2099, the second spoken after "to".
Fst year_range(const Fst &year) {
    return write_field("year", seq({year, cross(one_of(U"-\u2013"), accept(" to ")), year}));
}

// "1990 2000 2010": three years or more apart by blanks, a list read year by year.
Fst year_list(const Fst &year) {
    const Fst next = seq({cross(plus(accept(" ")), accept(", ")), year});
    return write_field("year", seq({year, next, plus(next)}));
}

} // namespace

Fst date(const Numbers &n, const std::filesystem::path &source_folder) {
    const NumberTables &tables = n.tables;
    DateParts parts;
    parts.month = write_field("month", month_name(source_folder, true));
    parts.month_plain = write_field("month", month_name(source_folder, false));
    parts.numbered = write_field("month", month_number(source_folder));
    parts.day = write_field("day", day_with_suffix(tables));
    parts.day_plain = write_field("day", day_ordinal(tables));
    const Fst year = year_from_1000_to_2099(tables);
    return write_record("date", any_of({decade(tables), word_date(parts, tables), numeric_date(parts, n),
                                        numeric_day_first(tables, n, source_folder), quarter(tables), era(tables),
                                        bare_year(tables), year_range(year), year_list(year)}));
}

namespace {

Fst zone(const std::filesystem::path &source_folder) {
    std::vector<Fst> zones;
    for (const auto &row : read_rows(data(source_folder, "time_zones.tsv")))
        zones.push_back(cross(any_case(row.at(0)), accept(row.at(1))));
    return write_field("zone", any_of(zones));
}

// "am", "a.m", "a.m." in any case (not "am.").
Fst meridiem() {
    const Fst m = erase(chars("[mM]"));
    std::vector<Fst> forms;
    for (const auto &[letters, spoken] : {std::pair{"[aA]", "AM"}, std::pair{"[pP]", "PM"}}) {
        const Fst letter = cross(chars(letters), accept(spoken));
        forms.push_back(seq({letter, m}));
        forms.push_back(seq({letter, erase("."), m, optional(erase("."))}));
    }
    return write_field("suffix", any_of(forms));
}

std::string counted(const NumberTables &tables, int value, const char *unit) {
    return words(tables, value) + " " + unit + (value == 1 ? "" : "s");
}

// Minutes after an hour: "oh five", "thirty"; none for 0.
Fst minute_words(const NumberTables &tables) {
    return listed_values(
        59, [&](int m) { return (m < 10 ? "oh " : "") + words(tables, m); }, 1);
}

} // namespace

// "3:30", "15:05:09", "5 pm", "5.30 p.m.", "12:00 a.m. EST": the clock, then a meridiem and a zone.
Fst time(const Numbers &n, const std::filesystem::path &source_folder) {
    const NumberTables &tables = n.tables;
    const auto value_words = [&](int last) { return listed_values(last, [&](int v) { return words(tables, v); }); };
    const Fst hours = write_field("hours", value_words(23));
    const Fst minutes = write_field("minutes", minute_words(tables));
    const Fst zero_minutes = erase(plus(accept("0")));
    const Fst oclock = write_field("minutes", cross(plus(accept("0")), accept("o'clock")));
    const Fst colon = erase(":");
    const Fst suffix = seq({optional(erase(" ")), meridiem()});
    const Fst zone_part = optional(seq({optional(erase(" ")), zone(source_folder)}));

    // Three fields: "three hours five minutes and nine seconds".
    const auto counted_values = [&](int last, const char *unit) {
        return listed_values(last, [&](int v) { return counted(tables, v, unit); });
    };
    const Fst three = seq({write_field("hours", counted_values(23, "hour")), colon,
                           write_field("minutes", counted_values(59, "minute")), colon,
                           write_field("seconds", counted_values(59, "second"))});
    const Fst with_suffix = seq({any_of({seq({hours, colon, any_of({minutes, zero_minutes})}), three,
                                         seq({hours, erase("."), any_of({minutes, zero_minutes})}), hours}),
                                 suffix});
    const Fst without_suffix = any_of({seq({hours, colon, any_of({minutes, oclock})}), three});
    return write_record("time", seq({any_of({with_suffix, without_suffix}), zone_part, write_order_marker()}));
}

} // namespace dictel::grammars::en::classify
