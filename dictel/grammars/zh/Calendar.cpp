// Mandarin dates, times, money, measures and ranges. Their records hold spoken words, unit words
// included ("二零二四年", "十四点", "千克"), so that the verbalizer only joins the fields in their
// spoken order. Forms of a date or a time that the calendar does not have ("2024年13月5日") and money
// with more decimals than the currency has stay as written.
#include "MandarinParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/UnspacedClasses.hpp"
#include "toolkit/UnspacedNumbers.hpp"
#include "toolkit/UnspacedText.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dictel::grammars::zh {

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

// The number words, built once: every class here reads numbers with them.
const Fst &plain_words() {
    static const Fst words = positive(false);
    return words;
}

const Fst &cardinal_words() {
    static const Fst words = positive(true);
    return words;
}

// 1 to 99, also with a leading zero below ten ("3", "03"): months, days, hours, minutes.
const Fst &small_numbers() {
    static const Fst words = optimize(compose(un::written_numbers(1, 99), un::without_leading_zero(plain_words())));
    return words;
}

Fst digits() {
    return plus(digit());
}

// A count: "两" for the number 2 alone ("2kg" 两千克, "¥2" 两元), otherwise a cardinal value.
Fst count_words() {
    const un::NumberWords words{cardinal_words(), digit_map()};
    return union_of(std::vector<Fst>{weighted(cross("2", "两"), -0.01f), un::value_words(words)});
}

// A decimal number: the value, "点", its digits one by one.
Fst decimal_words() {
    const un::NumberWords words{plain_words(), digit_map()};
    return concat(std::vector<Fst>{un::value_words(words), cross(".", "点"), un::digit_words(words)});
}

// ---- dates ----

// Four-digit years digit by digit ("二零二四"), shorter ones as cardinals ("二百二十一").
Fst year_words() {
    const Fst four =
        compose(concat(std::vector<Fst>{characters("[1-9]"), digit(), digit(), digit()}), plus(digit_map()));
    const Fst shorter = compose(un::numbers_up_to(999), plain_words());
    return union_of(std::vector<Fst>{four, shorter});
}

Fst year_field(const Fst &written_years) {
    return write_field("year", concat(std::vector<Fst>{compose(written_years, year_words()), insert("年")}));
}

Fst four_digit_years() {
    return concat(std::vector<Fst>{characters("[1-9]"), digit(), digit(), digit()});
}

Fst month_field() {
    return write_field("month", concat(std::vector<Fst>{small_numbers(), insert("月")}));
}

Fst day_field(std::string_view suffix) {
    return write_field("day", concat(std::vector<Fst>{small_numbers(), insert(suffix)}));
}

// "3月5日", "3月5号".
Fst han_month_day() {
    std::vector<Fst> forms;
    for (const char *suffix : {"日", "号"})
        forms.push_back(
            concat(std::vector<Fst>{un::month_then_day(month_field(), erase("月"), day_field(suffix)), erase(suffix)}));
    return union_of(forms);
}

Fst han_month() {
    return concat(std::vector<Fst>{compose(un::written_numbers(1, 12), month_field()), erase("月")});
}

// Eras before the year ("公元前221年"): any year up to the era's last, and a month or a date after it.
Fst era_dates(const std::filesystem::path &source_folder) {
    std::vector<Fst> forms;
    for (const StringMapRow &row : read_string_map_rows(source_folder / "zh" / "data" / "eras.tsv"))
        forms.push_back(concat(std::vector<Fst>{write_field("era", accept(row.input)),
                                                year_field(un::numbers_up_to(std::stoi(row.output))), erase("年"),
                                                optional(union_of(std::vector<Fst>{han_month_day(), han_month()}))}));
    return union_of(forms);
}

// "2024年3月5日", "2024年3月", "2024年", "3月5日" and the era forms.
Fst han_dates(const std::filesystem::path &source_folder) {
    const Fst year = concat(std::vector<Fst>{year_field(four_digit_years()), erase("年")});
    const Fst after_year = optional(union_of(std::vector<Fst>{han_month_day(), han_month()}));
    return calendar_record("date", union_of(std::vector<Fst>{concat(std::vector<Fst>{year, after_year}),
                                                             han_month_day(), era_dates(source_folder)}));
}

// "2024-03-05", "2024/3/5", "2024.3.5": one separator throughout.
Fst numeric_dates() {
    std::vector<Fst> forms;
    for (const char *separator : {"-", "/", "."})
        forms.push_back(concat(std::vector<Fst>{year_field(four_digit_years()), erase(separator),
                                                un::month_then_day(month_field(), erase(separator), day_field("日"))}));
    return calendar_record("date", union_of(forms));
}

// ---- times ----

// Hours 0 to 23 with "点": "两点" for 2, "零点" for 0.
Fst hours_field() {
    std::vector<Fst> hours;
    for (int hour = 0; hour <= 23; ++hour) {
        const std::string written = std::to_string(hour);
        const Fst words = hour == 0   ? accept("零")
                          : hour == 2 ? accept("两")
                                      : project_output(compose(accept(written), small_numbers()));
        hours.push_back(cross(un::written_numbers(hour, hour), words));
    }
    return write_field("hours", concat(std::vector<Fst>{union_of(hours), insert("点")}));
}

// Minutes or seconds of two digits: "05" 零五, "30" 三十.
Fst two_digit_words() {
    const Fst zero_then = concat(std::vector<Fst>{cross("0", "零"), compose(characters("[1-9]"), digit_map())});
    const Fst tens = compose(concat(std::vector<Fst>{characters("[1-5]"), digit()}), small_numbers());
    return union_of(std::vector<Fst>{zero_then, tens});
}

// Minutes or seconds in Han forms: also one digit ("5分" 五分).
Fst one_or_two_digit_words() {
    return union_of(std::vector<Fst>{two_digit_words(), compose(characters("[1-9]"), small_numbers())});
}

Fst minutes_or_seconds(std::string_view name, const Fst &words, std::string_view unit) {
    return write_field(name, concat(std::vector<Fst>{words, insert(unit)}));
}

// "14:30", "14:00", "14:30:15": minutes and seconds of "00" say nothing, but for "零分" between
// hours and seconds ("14:00:05" 十四点零分五秒).
Fst colon_times() {
    const Fst minutes = minutes_or_seconds("minutes", two_digit_words(), "分");
    const Fst zero_minutes = minutes_or_seconds("minutes", cross("00", "零"), "分");
    const Fst seconds = minutes_or_seconds("seconds", two_digit_words(), "秒");
    const Fst silent_zeros = optional(erase(":00"));
    const Fst without_seconds = concat(
        std::vector<Fst>{hours_field(), erase(":"), union_of(std::vector<Fst>{minutes, erase("00")}), silent_zeros});
    const Fst with_seconds = concat(std::vector<Fst>{
        hours_field(), erase(":"), union_of(std::vector<Fst>{minutes, zero_minutes}), erase(":"), seconds});
    return calendar_record("time", union_of(std::vector<Fst>{without_seconds, with_seconds}));
}

// "14点30分", "14点30分15秒".
Fst han_times() {
    const Fst minutes = minutes_or_seconds("minutes", one_or_two_digit_words(), "分");
    const Fst seconds = minutes_or_seconds("seconds", one_or_two_digit_words(), "秒");
    return calendar_record("time", concat(std::vector<Fst>{hours_field(), erase("点"), minutes, erase("分"),
                                                           optional(concat(std::vector<Fst>{seconds, erase("秒")}))}));
}

// ---- money ----

// Decimals of 元 and 块: "5" 五角, "55" 五角五分, "05" 零五分, "0" and "00" nothing.
Fst yuan_cents(std::string_view tenth, std::string_view hundredth) {
    const Fst nonzero = compose(characters("[1-9]"), digit_map());
    const Fst tenths = concat(std::vector<Fst>{nonzero, insert(tenth), optional(erase("0"))});
    const Fst both = concat(std::vector<Fst>{nonzero, insert(tenth), nonzero, insert(hundredth)});
    const Fst hundredths = concat(std::vector<Fst>{cross("0", "零"), nonzero, insert(hundredth)});
    const Fst cents = write_field("currency_min", union_of(std::vector<Fst>{tenths, both, hundredths}));
    return concat(std::vector<Fst>{
        erase("."), union_of(std::vector<Fst>{cents, erase(union_of(std::vector<Fst>{accept("0"), accept("00")}))})});
}

// The amount of other currencies: the count, and decimals with "点" without their trailing zeros.
Fst decimal_amount() {
    const Fst significant = concat(std::vector<Fst>{
        cross(".", "点"), star(digit_map()), compose(characters("[1-9]"), digit_map()), erase(star(accept("0")))});
    const Fst zeros = erase(concat(std::vector<Fst>{accept("."), plus(accept("0"))}));
    return concat(std::vector<Fst>{count_words(), optional(union_of(std::vector<Fst>{significant, zeros}))});
}

// The amount of one kind of currency: 元 and 块 split their decimals, the others keep a point.
Fst amount_fields(const std::string &currency) {
    if (currency == "元" || currency == "块") {
        const Fst cents = currency == "元" ? yuan_cents("角", "分") : yuan_cents("毛", "分");
        return concat(std::vector<Fst>{write_field("currency_maj", count_words()), optional(cents)});
    }
    return write_field("currency_maj", decimal_amount());
}

// Rows of a currency table by how their amounts are read: "元", "块" and the others.
std::vector<std::pair<std::string, std::vector<StringMapRow>>> by_amount(const std::vector<StringMapRow> &rows) {
    std::vector<std::pair<std::string, std::vector<StringMapRow>>> groups = {{"元", {}}, {"块", {}}, {"", {}}};
    for (const StringMapRow &row : rows) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == row.output; });
        (group == groups.end() ? groups.back() : *group).second.push_back(row);
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto &g) { return g.second.empty(); }),
                 groups.end());
    return groups;
}

// "¥12.50": the sign before the amount. "12.50元": the word after it. One amount reader for each way
// of reading amounts; the currency field is written where the sign or the word is read.
Fst money(const std::filesystem::path &source_folder) {
    const std::filesystem::path data = source_folder / "zh" / "data";
    std::vector<Fst> forms;
    for (const auto &[currency, rows] : by_amount(read_string_map_rows(data / "currency_signs.tsv")))
        forms.push_back(concat(std::vector<Fst>{write_field("currency", string_map(rows)), amount_fields(currency)}));
    for (const auto &[currency, rows] : by_amount(read_string_map_rows(data / "currency_words.tsv")))
        forms.push_back(concat(std::vector<Fst>{amount_fields(currency), write_field("currency", string_map(rows))}));
    return calendar_record("money", union_of(forms));
}

// ---- measures and ranges ----

// "3-5" 三到五, "10%-20%" 百分之十到百分之二十.
Fst range_words() {
    const un::NumberWords words{cardinal_words(), digit_map()};
    const Fst value = un::value_words(words);
    const Fst percent =
        concat(std::vector<Fst>{insert("百分之"), union_of(std::vector<Fst>{value, decimal_words()}), erase("%")});
    std::vector<Fst> spans;
    for (const Fst &end : {value, percent})
        spans.push_back(concat(std::vector<Fst>{end, cross("-", "到"), end}));
    return union_of(spans);
}

Fst measure_amount() {
    const Fst integer = write_field("integer", count_words());
    const Fst decimal =
        concat(std::vector<Fst>{write_field("integer_part", un::value_words({plain_words(), digit_map()})), erase("."),
                                write_field("fractional_part", plus(digit_map()))});
    const Fst number =
        concat(std::vector<Fst>{optional(un::negative_field()), union_of(std::vector<Fst>{integer, decimal})});
    return union_of(std::vector<Fst>{number, write_field("range", range_words())});
}

// "5kg" 五千克, "-5℃" 负五摄氏度, "3-5km" 三到五千米.
Fst measures(const std::filesystem::path &source_folder) {
    const Fst units = string_map(source_folder / "zh" / "data" / "units.tsv");
    return calendar_record("measure", concat(std::vector<Fst>{measure_amount(), write_field("units", units)}));
}

Fst ranges() {
    return calendar_record("cardinal", write_field("range", range_words()));
}

// ---- forms kept as written ----

Fst kept_dates_and_times(const std::filesystem::path &source_folder) {
    const Fst eras = project_input(string_map(source_folder / "zh" / "data" / "eras.tsv"));
    const Fst day = concat(std::vector<Fst>{digits(), union_of(std::vector<Fst>{accept("日"), accept("号")})});
    const Fst date =
        union_of(std::vector<Fst>{concat(std::vector<Fst>{optional(concat(std::vector<Fst>{digits(), accept("年")})),
                                                          digits(), accept("月"), day}),
                                  concat(std::vector<Fst>{digits(), accept("年"), digits(), accept("月")}),
                                  concat(std::vector<Fst>{eras, digits(), accept("年")})});
    const Fst time = concat(std::vector<Fst>{digits(), accept("点"), digits(), accept("分"),
                                             optional(concat(std::vector<Fst>{digits(), accept("秒")}))});
    return kept_shape(union_of(std::vector<Fst>{date, time}));
}

// A currency sign before digits with any separators between them ("¥12.505").
Fst kept_money(const std::filesystem::path &source_folder) {
    const Fst signs = project_input(string_map(source_folder / "zh" / "data" / "currency_signs.tsv"));
    const Fst amount = concat(std::vector<Fst>{digits(), star(concat(std::vector<Fst>{characters("[.,]"), digits()}))});
    return kept_shape(concat(std::vector<Fst>{signs, amount}));
}

} // namespace

CalendarTokens calendar_tokens(const std::filesystem::path &source_folder) {
    // Money and measures may end with a Han word ("12元", "5公斤"); they are read as whole runs all the
    // same, followed by other characters or the end, so that no run is cut after a Latin unit ("5kgx").
    const Fst whole_runs = union_of(std::vector<Fst>{numeric_dates(), colon_times(), money(source_folder),
                                                     measures(source_folder), ranges(), kept_money(source_folder)});
    const Fst with_words =
        union_of(std::vector<Fst>{han_dates(source_folder), han_times(), kept_dates_and_times(source_folder)});
    return {un::with_separator_names(whole_runs), with_words};
}

} // namespace dictel::grammars::zh
