// Japanese dates and times. Their records hold kanji numerals with the unit words ("二千二十四年",
// "十四時"), so that the verbalizer only joins the fields in their spoken order. Forms of a date or a
// time that the calendar does not have ("2024年13月5日", "14時70分") stay as written.
#include "JapaneseParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/UnspacedClasses.hpp"
#include "toolkit/UnspacedText.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::ja {

namespace {

namespace un = unspaced;

// These classes win over a number read alone with a name after it; a form they do not read, kept as
// written, wins over reading its numbers apart but not over any of them.
constexpr float kCalendarCost = un::kClassCost - 0.15f;
constexpr float kKeptShapeBonus = -0.9f;

Fst calendar_record(std::string_view class_name, const Fst &fields) {
    return weighted(un::either_width_anywhere(write_record(class_name, fields)), kCalendarCost);
}

Fst kept_shape(const Fst &shape) {
    return weighted(un::kept_as_written(un::either_width_anywhere(shape)), kKeptShapeBonus);
}

Fst digits() {
    return plus(digit());
}

// A field of a written number read as a cardinal with a unit word after it ("3" 三月).
Fst counted_field(std::string_view name, const Fst &written, const un::NumberWords &words, std::string_view unit) {
    return write_field(
        name, concat(std::vector<Fst>{compose(written, un::without_leading_zero(words.positive)), insert(unit)}));
}

Fst any_number() {
    return digits();
}

// ---- dates ----

Fst four_digit_years() {
    return concat(std::vector<Fst>{characters("[1-9]"), digit(), digit(), digit()});
}

Fst month_field(const un::NumberWords &words) {
    return counted_field("month", any_number(), words, "月");
}

// "3月5日".
Fst han_month_day(const un::NumberWords &words) {
    return concat(std::vector<Fst>{
        un::month_then_day(month_field(words), erase("月"), counted_field("day", any_number(), words, "日")),
        erase("日")});
}

Fst han_month(const un::NumberWords &words) {
    return concat(std::vector<Fst>{compose(un::written_numbers(1, 12), month_field(words)), erase("月")});
}

Fst after_year(const un::NumberWords &words) {
    return optional(union_of(std::vector<Fst>{han_month_day(words), han_month(words)}));
}

// Eras before the year ("令和6年", "平成31年4月30日"): any year up to the era's last.
Fst era_dates(const std::filesystem::path &source_folder, const un::NumberWords &words) {
    std::vector<Fst> forms;
    for (const StringMapRow &row : read_string_map_rows(source_folder / "ja" / "data" / "eras.tsv"))
        forms.push_back(
            concat(std::vector<Fst>{write_field("era", accept(row.input)),
                                    counted_field("year", un::numbers_up_to(std::stoi(row.output)), words, "年"),
                                    erase("年"), after_year(words)}));
    return union_of(forms);
}

// "2024年3月5日", "2024年3月", "2024年", "3月5日" and the era forms.
Fst han_dates(const std::filesystem::path &source_folder, const un::NumberWords &words) {
    const Fst year = concat(std::vector<Fst>{counted_field("year", four_digit_years(), words, "年"), erase("年")});
    return calendar_record("date", union_of(std::vector<Fst>{concat(std::vector<Fst>{year, after_year(words)}),
                                                             han_month_day(words), era_dates(source_folder, words)}));
}

// "2024/3/5", "2024-03-05", "2024.3.5": one separator throughout.
Fst numeric_dates(const un::NumberWords &words) {
    std::vector<Fst> forms;
    for (const char *separator : {"-", "/", "."})
        forms.push_back(
            concat(std::vector<Fst>{counted_field("year", four_digit_years(), words, "年"), erase(separator),
                                    un::month_then_day(month_field(words), erase(separator),
                                                       counted_field("day", any_number(), words, "日"))}));
    return calendar_record("date", union_of(forms));
}

// ---- times ----

// Hours with "時": "零時" for 0.
Fst hours_field(const un::NumberWords &words, int last_hour) {
    const Fst zero = cross(un::written_numbers(0, 0), accept("零"));
    const Fst others = compose(un::written_numbers(1, last_hour), un::without_leading_zero(words.positive));
    return write_field("hours", concat(std::vector<Fst>{union_of(std::vector<Fst>{zero, others}), insert("時")}));
}

Fst minutes_or_seconds(std::string_view name, const Fst &written, const un::NumberWords &words, std::string_view unit) {
    return counted_field(name, written, words, unit);
}

// Two digits "01" to "59".
Fst two_digits() {
    return concat(std::vector<Fst>{characters("[0-5]"), digit()});
}

// "14:30", "14:00", "14:30:15": minutes and seconds of "00" say nothing, but for "零分" between hours
// and seconds ("14:00:05" 十四時零分五秒).
Fst colon_times(const un::NumberWords &words) {
    const Fst nonzero =
        compose(two_digits(), union_of(std::vector<Fst>{concat(std::vector<Fst>{accept("0"), characters("[1-9]")}),
                                                        concat(std::vector<Fst>{characters("[1-5]"), digit()})}));
    const Fst minutes = minutes_or_seconds("minutes", nonzero, words, "分");
    const Fst zero_minutes = write_field("minutes", cross("00", "零分"));
    const Fst seconds = minutes_or_seconds("seconds", nonzero, words, "秒");
    const Fst hours = hours_field(words, 23);
    const Fst without_seconds = concat(
        std::vector<Fst>{hours, erase(":"), union_of(std::vector<Fst>{minutes, erase("00")}), optional(erase(":00"))});
    const Fst with_seconds = concat(
        std::vector<Fst>{hours, erase(":"), union_of(std::vector<Fst>{minutes, zero_minutes}), erase(":"), seconds});
    return calendar_record("time", union_of(std::vector<Fst>{without_seconds, with_seconds}));
}

// "14時", "14時30分", "14時30分15秒"; hours up to 24 ("24時").
Fst han_times(const un::NumberWords &words) {
    const Fst minutes = minutes_or_seconds("minutes", un::written_numbers(1, 59), words, "分");
    const Fst seconds = minutes_or_seconds("seconds", un::written_numbers(1, 59), words, "秒");
    const Fst after_hours = optional(
        concat(std::vector<Fst>{minutes, erase("分"), optional(concat(std::vector<Fst>{seconds, erase("秒")}))}));
    return calendar_record("time", concat(std::vector<Fst>{hours_field(words, 24), erase("時"), after_hours}));
}

// ---- forms kept as written ----

Fst kept_dates_and_times(const std::filesystem::path &source_folder) {
    const Fst eras = project_input(string_map(source_folder / "ja" / "data" / "eras.tsv"));
    const Fst year = concat(std::vector<Fst>{digits(), accept("年")});
    const Fst date = union_of(
        std::vector<Fst>{concat(std::vector<Fst>{optional(year), digits(), accept("月"), digits(), accept("日")}),
                         concat(std::vector<Fst>{year, digits(), accept("月")}), concat(std::vector<Fst>{eras, year})});
    const Fst time = concat(std::vector<Fst>{digits(), accept("時"), digits(), accept("分"),
                                             optional(concat(std::vector<Fst>{digits(), accept("秒")}))});
    return kept_shape(union_of(std::vector<Fst>{date, time}));
}

} // namespace

CalendarTokens calendar_tokens(const std::filesystem::path &source_folder, const un::NumberWords &words) {
    const Fst whole_runs = union_of(std::vector<Fst>{numeric_dates(words), colon_times(words)});
    const Fst with_words = union_of(
        std::vector<Fst>{han_dates(source_folder, words), han_times(words), kept_dates_and_times(source_folder)});
    return {un::with_separator_names(whole_runs), with_words};
}

} // namespace dictel::grammars::ja
