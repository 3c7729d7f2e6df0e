// Spanish dates and times. Days, months and clock values are few enough to be listed: their words
// come from the number tables and become string maps.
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

namespace dictel::grammars::es::classify {

namespace {

using en::classify::any_case;
using en::classify::any_of;
using en::classify::chars;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;
using shared::calendar_values;
using shared::kDaysInMonth;

std::string word(const dictel::grammars::GroupWords &words, int value) {
    return words[static_cast<std::size_t>(value)];
}

// ---- date --------------------------------------------------------------------------------------

// A month name written in lower case or with a capital, spoken in lower case.
Fst month_name(const std::vector<std::string> &names) {
    std::vector<Fst> forms;
    for (const std::string &name : names) {
        forms.push_back(accept(name));
        forms.push_back(cross(std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + name.substr(1), name));
    }
    return any_of(forms);
}

// The day of a date: "primero" for the first, otherwise the number alone ("veintiuno").
Fst day_of(const Numbers &n, int last) {
    const Fst day =
        calendar_values(1, last, [&](int d) { return d == 1 ? std::string("primero") : word(n.groups.alone, d); });
    const Fst first = cross(seq({accept("1"), optional(accept(".")), one_of(U"\u00ba")}), accept("primero"));
    return write_field("day", any_of({day, first}));
}

// "21/03/2024", "21-03-2024", "21.03.2024": day, month and a four-digit year, one separator kind. The
// year is read once after every day and month.
Fst numeric_date(const Numbers &n, const std::array<std::vector<std::string>, 12> &names) {
    const Fst year = write_field("year", compose(seq({nonzero_digit(), repeat(digit(), 3)}), n.alone));
    std::vector<Fst> days_and_months;
    for (int month = 1; month <= 12; ++month) {
        const Fst day = day_of(n, kDaysInMonth[static_cast<std::size_t>(month - 1)]);
        const Fst number =
            write_field("month", calendar_values(month, month, [&](int) { return names[month - 1][0]; }));
        for (const char *sign : {"/", "-", "."})
            days_and_months.push_back(seq({day, erase(sign), number, erase(sign)}));
    }
    return seq({optimize(any_of(days_and_months)), year});
}

// "21 de marzo", "21 de marzo de 2024", "marzo de 2024": the words "de" are the verbalizer's.
Fst word_date(const Numbers &n, const std::array<std::vector<std::string>, 12> &names) {
    const Fst de = erase(seq({plus(accept(" ")), accept("de"), plus(accept(" "))}));
    const Fst year = write_field("year", compose(seq({nonzero_digit(), repeat(optional(digit()), 3)}), n.alone));
    std::vector<Fst> days_and_months, months;
    for (int month = 1; month <= 12; ++month) {
        const Fst name = write_field("month", month_name(names[static_cast<std::size_t>(month - 1)]));
        days_and_months.push_back(seq({day_of(n, kDaysInMonth[static_cast<std::size_t>(month - 1)]), de, name}));
        months.push_back(name);
    }
    const Fst of_year = seq({de, year});
    return any_of({seq({optimize(any_of(days_and_months)), optional(of_year)}), seq({any_of(months), of_year})});
}

} // namespace

Fst date(const Numbers &n, const std::filesystem::path &source_folder) {
    const auto names = shared::read_spoken_month_names(data(source_folder, "months.tsv"));
    return write_record("date",
                        seq({optimize(any_of({numeric_date(n, names), word_date(n, names)})), write_order_marker()}));
}

// ---- time --------------------------------------------------------------------------------------

namespace {

Fst zone(const std::filesystem::path &source_folder) {
    std::vector<Fst> zones;
    for (const auto &row : read_rows(data(source_folder, "time_zones.tsv")))
        zones.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    return write_field("zone", any_of(zones));
}

// "a. m", "a.m", "am", "p. m" in any case, after an optional blank; with `final_dot` the dot after
// the "m" is part of it ("a. m."), else it stays a mark of its own.
Fst meridiem(char letter, bool final_dot) {
    const char both[] = {'[', letter, static_cast<char>(letter - 'a' + 'A'), ']', '\0'};
    const Fst dot = optional(accept("."));
    return erase(seq({optional(accept(" ")), chars(both), dot, optional(accept(" ")), chars("[mM]"),
                      final_dot ? accept(".") : accept("")}));
}

// The part of the day an hour of a twelve-hour clock falls in.
std::string part_of_day(int hour, bool afternoon) {
    if (!afternoon)
        return hour == 12 ? "de la noche" : hour < 6 ? "de la madrugada" : "de la ma\u00f1ana";
    return hour == 12 ? "del mediod\u00eda" : hour < 8 ? "de la tarde" : "de la noche";
}

std::string counted(const Numbers &n, int value, const char *one, const char *many, bool feminine) {
    if (value == 1)
        return std::string(feminine ? "una " : "un ") + one;
    return word(feminine ? n.groups.feminine : n.groups.apocope, value) + " " + many;
}

} // namespace

namespace {

Fst hour_of_twelve(const Numbers &n, int hour) {
    return write_field("hours", calendar_values(hour, hour, [&](int h) { return word(n.groups.feminine, h); }));
}

// The twelve-hour clock: minutes after "y", the quarter and the half by name, and the part of the day.
Fst twelve_hour(const Numbers &n, bool final_dot) {
    const auto minutes_after = [&](int m) {
        return m == 15 ? std::string("y cuarto") : m == 30 ? std::string("y media") : "y " + word(n.groups.alone, m);
    };
    const Fst after = optional(
        seq({erase(":"), any_of({erase("00"), write_field("minutes", calendar_values(1, 59, minutes_after, true))})}));
    std::vector<Fst> twelve;
    for (int hour = 1; hour <= 12; ++hour)
        for (const bool afternoon : {false, true})
            twelve.push_back(seq({hour_of_twelve(n, hour), after, meridiem(afternoon ? 'p' : 'a', final_dot),
                                  write_field("suffix", insert(part_of_day(hour, afternoon)))}));
    return any_of(twelve);
}

Fst zone_part(const std::filesystem::path &source_folder) {
    return optional(seq({erase(" "), zone(source_folder)}));
}

} // namespace

Fst time_ending_in_dot(const Numbers &n, const std::filesystem::path &source_folder) {
    return write_record("time", seq({twelve_hour(n, true), zone_part(source_folder), write_order_marker()}));
}

// "14:30" catorce treinta, "14:00" catorce en punto, "14:30 h" catorce treinta horas, "2:30 p. m"
// dos y media de la tarde, "14:30:15" catorce horas treinta minutos y quince segundos, "14:30 UTC".
// Hours agree with the feminine "hora": "una", "veintiuna".
Fst time(const Numbers &n, const std::filesystem::path &source_folder) {
    const auto hour_words = [&](int h) { return word(n.groups.feminine, h); };
    const Fst colon = erase(":");
    const Fst hours = write_field("hours", calendar_values(0, 23, hour_words));
    const Fst minutes = write_field(
        "minutes", any_of({calendar_values(
                               1, 59, [&](int m) { return (m < 10 ? "cero " : "") + word(n.groups.alone, m); }, true),
                           cross("00", "en punto")}));
    const Fst h = erase(seq({optional(accept(" ")), accept("h")}));
    const Fst one_hour = write_field("hours", calendar_values(1, 1, hour_words));
    const Fst other_hours =
        write_field("hours", any_of({calendar_values(0, 0, hour_words), calendar_values(2, 23, hour_words)}));
    const Fst some_minutes = write_field(
        "minutes", calendar_values(
                       1, 59, [&](int m) { return (m < 10 ? "cero " : "") + word(n.groups.alone, m); }, true));
    const Fst with_h = any_of({seq({one_hour, colon, erase("00"), h, write_field("suffix", insert("hora"))}),
                               seq({other_hours, colon, erase("00"), h, write_field("suffix", insert("horas"))}),
                               seq({hours, colon, some_minutes, h, write_field("suffix", insert("horas"))})});
    const Fst twenty_four = any_of({seq({hours, colon, minutes}), with_h});

    const auto counting = [&](int last, const char *one, const char *many, bool feminine) {
        return calendar_values(
            0, last, [&](int v) { return counted(n, v, one, many, feminine); }, true);
    };
    const Fst with_seconds =
        seq({write_field("hours", calendar_values(0, 23, [&](int v) { return counted(n, v, "hora", "horas", true); })),
             colon, write_field("minutes", counting(59, "minuto", "minutos", false)), colon,
             write_field("seconds", counting(59, "segundo", "segundos", false))});

    return write_record("time", seq({any_of({twenty_four, with_seconds, twelve_hour(n, false)}),
                                     zone_part(source_folder), write_order_marker()}));
}

} // namespace dictel::grammars::es::classify
