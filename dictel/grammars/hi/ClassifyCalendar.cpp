// Hindi dates and times. Days, months and clock values are few enough to be listed: their words come
// from the number tables and become string maps.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/Calendar.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::hi::classify {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;

// The longest day of each month; February has a 29th in leap years.
constexpr std::array<int, 12> kDaysInMonth = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The values first..last written with one leading zero or none (exactly two digits when
// `two_digits`), to their cardinal words.
Fst clock_values(const Numbers &n, int first, int last, bool two_digits) {
    return two_digits ? number_map(n.words, first, last, 2)
                      : any_of({number_map(n.words, first, last, 0), number_map(n.words, first, last, 2)});
}

Fst blanks() {
    return erase(plus(accept(" ")));
}

// ---- date --------------------------------------------------------------------------------------

Fst day_of(const Numbers &n, int month) {
    return write_field("day", clock_values(n, 1, kDaysInMonth[static_cast<std::size_t>(month - 1)], false));
}

Fst year_field(const Numbers &n) {
    return write_field("year", year_words(n));
}

// An era after a blank: "ई.पू." ईसा पूर्व, "ई." ईसवी.
Fst era(const std::filesystem::path &source_folder) {
    std::vector<Fst> eras;
    for (const auto &row : read_rows(data(source_folder, "eras.tsv")))
        eras.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    return seq({blanks(), write_field("era", any_of(eras))});
}

// "05/03/2024", "5-3-2024", "05.03.2024": day, month and a four-digit year with one kind of separator;
// the month is spoken by its name.
Fst numeric_date(const Numbers &n, const std::array<std::vector<std::string>, 12> &names) {
    const Fst year = write_field("year", compose(seq({nonzero_digit(), repeat(digit(), 3)}), year_words(n)));
    std::vector<Fst> days_and_months;
    for (int month = 1; month <= 12; ++month) {
        const std::string &name = names[static_cast<std::size_t>(month - 1)][0];
        const Fst number = write_field("month", cross(any_of({accept(std::to_string(month)),
                                                              accept((month < 10 ? "0" : "") + std::to_string(month))}),
                                                      accept(name)));
        for (const char *sign : {"/", "-", "."})
            days_and_months.push_back(seq({day_of(n, month), erase(sign), number, erase(sign)}));
    }
    return seq({optimize(any_of(days_and_months)), year});
}

// "5 मार्च 2024", "5 मार्च", "मार्च 2024", "5 March 2024": the day, the month's name, the year.
Fst word_date(const Numbers &n, const std::array<std::vector<std::string>, 12> &names) {
    std::vector<Fst> days_and_months, months;
    for (int month = 1; month <= 12; ++month) {
        std::vector<Fst> written;
        for (const std::string &name : names[static_cast<std::size_t>(month - 1)])
            written.push_back(accept(name));
        const Fst name =
            write_field("month", cross(any_of(written), accept(names[static_cast<std::size_t>(month - 1)][0])));
        days_and_months.push_back(seq({day_of(n, month), blanks(), name}));
        months.push_back(name);
    }
    const Fst comma = optional(erase(","));
    const Fst of_year = seq({comma, blanks(), year_field(n)});
    return any_of({seq({optimize(any_of(days_and_months)), optional(of_year)}), seq({any_of(months), of_year})});
}

} // namespace

// A written era may follow a date with a year, or a year alone ("322 ई.पू.").
Fst date(const Numbers &n, const std::filesystem::path &source_folder) {
    const auto names = shared::read_spoken_month_names(data(source_folder, "months.tsv"));
    const Fst with_era = era(source_folder);
    const Fst dated = optimize(any_of({numeric_date(n, names), word_date(n, names)}));
    const Fst year_with_era = seq({year_field(n), with_era});
    // A date with a month and day but no year takes no era; any other does.
    return write_record("date", seq({any_of({seq({dated, optional(with_era)}), year_with_era}), write_order_marker()}));
}

// ---- time --------------------------------------------------------------------------------------

namespace {

const char *const kOClock = "\u092c\u091c\u0947"; // बजे

Fst zone(const std::filesystem::path &source_folder) {
    std::vector<Fst> zones;
    for (const auto &row : read_rows(data(source_folder, "time_zones.tsv")))
        zones.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    return seq({blanks(), write_field("zone", any_of(zones))});
}

// "AM", "am", "a.m.", "a. m." after an optional blank, for `letter` 'a' or 'p'.
Fst meridiem(char letter) {
    const char both[] = {'[', letter, static_cast<char>(letter - 'a' + 'A'), ']', '\0'};
    const Fst dot = optional(accept("."));
    return erase(seq({optional(accept(" ")), chars(both), dot, optional(accept(" ")), chars("[mM]"), dot}));
}

// The part of the day an hour of a twelve-hour clock falls in, spoken before the hour.
const char *part_of_day(int hour, bool afternoon) {
    const char *night = "\u0930\u093e\u0924"; // रात
    if (!afternoon)
        return hour == 12 || hour < 4 ? night : "\u0938\u0941\u092c\u0939"; // सुबह
    if (hour == 12 || hour < 4)
        return "\u0926\u094b\u092a\u0939\u0930";    // दोपहर
    return hour < 8 ? "\u0936\u093e\u092e" : night; // शाम
}

} // namespace

// "2:30" दो बजकर तीस मिनट, "14:00" चौदह बजे, "7 बजे", "2:30 बजे", "सुबह 7 बजे", "7:15:30", "7:30 PM"
// शाम सात बजकर पंद्रह मिनट, "10:30 IST". The verbalizer says "बजे" and "बजकर … मिनट"; the classifier
// writes the hours, minutes (none when they are "00") and seconds, a part of the day and a zone.
Fst time(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst colon = erase(":");
    const Fst hours = write_field("hours", clock_values(n, 0, 23, false));
    const Fst minutes = any_of({erase("00"), write_field("minutes", number_map(n.words, 1, 59, 2))});
    const Fst some_minutes = write_field("minutes", clock_values(n, 0, 59, true));
    const Fst seconds = write_field("seconds", clock_values(n, 0, 59, true));
    const Fst o_clock = seq({blanks(), erase(kOClock)});

    std::vector<Fst> parts;
    for (const auto &row : read_rows(data(source_folder, "day_parts.tsv")))
        parts.push_back(accept(row.at(0)));
    const Fst part = seq({write_field("suffix", any_of(parts)), blanks()});

    const Fst clock = any_of({seq({hours, colon, minutes, optional(o_clock)}),
                              seq({hours, colon, some_minutes, colon, seconds}), seq({hours, o_clock})});
    const Fst with_part = seq({optional(part), clock});

    std::vector<Fst> twelve;
    for (int hour = 1; hour <= 12; ++hour)
        for (const bool afternoon : {false, true})
            twelve.push_back(seq({write_field("suffix", insert(part_of_day(hour, afternoon))),
                                  write_field("hours", clock_values(n, hour, hour, false)),
                                  optional(seq({colon, minutes})), meridiem(afternoon ? 'p' : 'a')}));

    return write_record("time", seq({any_of({with_part, optimize(any_of(twelve))}), optional(zone(source_folder)),
                                     write_order_marker()}));
}

} // namespace dictel::grammars::hi::classify
