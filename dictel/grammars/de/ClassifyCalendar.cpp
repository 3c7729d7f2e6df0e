// German dates and times. Days, months, years and clock values are few enough to be listed: their
// words come from the number and ordinal tables and become string maps.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/Calendar.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <array>
#include <string>
#include <vector>

namespace dictel::grammars::de::classify {

namespace {

using en::classify::any_of;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;
using shared::calendar_values;
using shared::kDaysInMonth;
using shared::MonthName;

std::string word(const GroupWords &words, int value) {
    return words[static_cast<std::size_t>(value)];
}

// ---- date --------------------------------------------------------------------------------------

} // namespace

Fst year_words(const Numbers &n) {
    std::vector<StringMapRow> rows;
    for (int year = 1000; year <= 9999; ++year) {
        const int high = year / 100, rest = year % 100;
        std::string words =
            high >= 11 && high <= 19
                ? word(n.compound, high) + "hundert" + (rest ? word(n.alone, rest) : "")
                : word(n.compound, year / 1000) + "tausend" + (year % 1000 ? word(n.alone, year % 1000) : "");
        rows.push_back({std::to_string(year), words, 0.0f});
    }
    return string_map(rows);
}

namespace {

// The ordinal endings of a day: after an oblique article or preposition ("am dritten"), after "der"
// ("der dritte"), and without an article ("dritter").
struct DayWords {
    GroupWords oblique, after_der, bare;
};

// The day of `month`, one or two digits, as `words`.
Fst day_of(const GroupWords &words, int month) {
    return write_field("day", calendar_values(1, kDaysInMonth[static_cast<std::size_t>(month - 1)],
                                              [&](int d) { return word(words, d); }));
}

// "3.5.2024", "03.05.2024", "3/5/2024": day, month and a four-digit year, one separator kind; the
// month is spoken by name.
Fst numeric_date(const GroupWords &days, const std::array<std::vector<MonthName>, 12> &names, const Fst &year) {
    std::vector<Fst> days_and_months;
    for (int month = 1; month <= 12; ++month) {
        const std::string &spoken = names[static_cast<std::size_t>(month - 1)][0].spoken;
        const Fst number = write_field("month", calendar_values(month, month, [&](int) { return spoken; }));
        for (const char *sign : {".", "/"})
            days_and_months.push_back(seq({day_of(days, month), erase(sign), number, erase(sign)}));
    }
    return seq({optimize(any_of(days_and_months)), write_field("year", year)});
}

// "3. Mai", "3. Mai 2024", "3. Jan. 2024"; without a day, "Mai 2024".
Fst word_date(const GroupWords &days, const std::array<std::vector<MonthName>, 12> &names, const Fst &year) {
    const Fst blanks = erase(plus(accept(" ")));
    const Fst of_year = seq({blanks, write_field("year", year)});
    std::vector<Fst> days_and_months, months;
    for (int month = 1; month <= 12; ++month) {
        std::vector<Fst> written;
        for (const MonthName &name : names[static_cast<std::size_t>(month - 1)])
            written.push_back(cross(accept(name.written), accept(name.spoken)));
        const Fst name = write_field("month", any_of(written));
        days_and_months.push_back(seq({day_of(days, month), erase("."), blanks, name}));
        months.push_back(name);
    }
    return any_of({seq({optimize(any_of(days_and_months)), optional(of_year)}), seq({any_of(months), of_year})});
}

Fst dates_with_days(const GroupWords &days, const std::array<std::vector<MonthName>, 12> &names, const Fst &year) {
    return optimize(any_of({numeric_date(days, names, year), word_date(days, names, year)}));
}

Fst der_context() {
    return seq({write_name_token(any_of({accept("der"), accept("Der")})), erase(plus(blank()))});
}

} // namespace

// The day is an ordinal whose ending follows the word before the date: "am dritten Mai", "der dritte
// Mai", "dritter Mai" without an article. Months are spoken by name, years by hundreds up to 1999.
Fst date(const Numbers &n, const std::filesystem::path &source_folder) {
    const auto names = shared::read_month_names(data(source_folder, "months.tsv"));
    const Fst year = year_words(n);
    const DayWords days{read_group_words(data(source_folder, "spellout-ordinal-n.tsv")),
                        read_group_words(data(source_folder, "spellout-ordinal.tsv")),
                        read_group_words(data(source_folder, "spellout-ordinal-r.tsv"))};
    const auto record = [](const Fst &fields) { return write_record("date", seq({fields, write_order_marker()})); };
    const Fst bare = record(dates_with_days(days.bare, names, year));
    const Fst oblique = seq({oblique_context(), record(dates_with_days(days.oblique, names, year))});
    const Fst after_der = seq({der_context(), record(dates_with_days(days.after_der, names, year))});
    return any_of({bare, oblique, after_der});
}

// ---- time --------------------------------------------------------------------------------------

namespace {

Fst zone(const std::filesystem::path &source_folder) {
    std::vector<Fst> zones;
    for (const auto &row : read_rows(data(source_folder, "time_zones.tsv")))
        zones.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    return write_field("zone", any_of(zones));
}

// "eine Sekunde", "zwei Sekunden".
std::string counted(const Numbers &n, int value, const char *one, const char *many) {
    return value == 1 ? std::string("eine ") + one : word(n.alone, value) + " " + many;
}

} // namespace

// "14:30" vierzehn Uhr dreißig, "14:30 Uhr" and "14.30 Uhr" the same, "9 Uhr" neun Uhr, "14:00"
// vierzehn Uhr, "1:00" ein Uhr, "14:30:15" vierzehn Uhr dreißig Minuten und fünfzehn Sekunden,
// "14:30 MEZ". "Uhr" is the verbalizer's.
Fst time(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst hours = write_field(
        "hours", calendar_values(0, 23, [&](int h) { return h == 1 ? std::string("ein") : word(n.alone, h); }));
    const Fst minutes = write_field("minutes", calendar_values(
                                                   1, 59, [&](int m) { return word(n.alone, m); }, true));
    const Fst clock_minutes = any_of({erase("00"), minutes});
    const Fst uhr = erase(seq({plus(accept(" ")), accept("Uhr")}));
    const Fst colon = erase(":");
    const Fst with_colon = seq({hours, colon, clock_minutes, optional(uhr)});
    const Fst with_dot = seq({hours, erase("."), clock_minutes, uhr});
    const Fst full_hour = seq({hours, uhr});
    const Fst with_seconds =
        seq({hours, colon,
             write_field("minutes", calendar_values(
                                        0, 59, [&](int m) { return counted(n, m, "Minute", "Minuten"); }, true)),
             colon,
             write_field("seconds", calendar_values(
                                        0, 59, [&](int s) { return counted(n, s, "Sekunde", "Sekunden"); }, true)),
             optional(uhr)});
    const Fst zone_part = optional(seq({erase(plus(accept(" "))), zone(source_folder)}));
    return write_record(
        "time", seq({any_of({with_colon, with_dot, full_hour, with_seconds}), zone_part, write_order_marker()}));
}

} // namespace dictel::grammars::de::classify
