// The German verbalizer: one serialized token to its spoken words. Class records already hold spoken
// words, so `morphosyntactic_features` is read and not spoken. `negative` becomes "minus", a decimal
// joins its parts with "Komma", a mixed number its whole part with "und", except that one half is
// written onto the whole part ("zweieinhalb"). Dates, times, money, measures, telephone numbers and
// addresses keep the order they were written in, adding "Uhr", "und", "Komma", "at" and "Apparat".
#include "GermanGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/SpokenRecords.hpp"
#include "toolkit/Tags.hpp"

#include <vector>

namespace dictel::grammars::de {

namespace {

using FieldLists = std::vector<std::vector<Fst>>;

void add_ordered(std::vector<Fst> &records, std::string_view class_name, const FieldLists &shapes) {
    for (const auto &fields : shapes)
        records.push_back(read_record(class_name, fields, true));
}

void calendar(std::vector<Fst> &records) {
    const Fst day = read_spoken_field("day");
    const Fst month = read_spoken_field("month");
    const Fst year = read_spoken_field("year");
    add_ordered(records, "date", {{day, month}, {day, month, year}, {month, year}});
    const Fst hours = read_spoken_field("hours", "", " Uhr");
    const Fst minutes = read_spoken_field("minutes");
    const Fst seconds = read_spoken_field("seconds", "und ");
    const Fst zone = read_spoken_field("zone");
    for (const auto &clock : FieldLists{{hours}, {hours, minutes}, {hours, minutes, seconds}}) {
        std::vector<Fst> zoned = clock;
        zoned.push_back(zone);
        add_ordered(records, "time", {clock, zoned});
    }
}

// Amounts keep their order: the amount and its unit, the minor unit after the major one.
void amounts(std::vector<Fst> &records, const Fst &negative) {
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst fractional_part = read_spoken_field("fractional_part", "Komma ");
    const Fst currency_maj = read_spoken_field("currency_maj");
    const Fst cents = read_spoken_field("fractional_part");
    const Fst currency_min = read_spoken_field("currency_min");
    add_ordered(records, "money",
                {{integer_part, currency_maj}, {integer_part, currency_maj, cents, currency_min}, {cents, currency_min},
                 {integer_part, fractional_part, currency_maj}});
    const Fst units = read_spoken_field("units");
    for (const auto &fields : FieldLists{{read_spoken_field("integer"), units}, {integer_part, fractional_part, units}}) {
        std::vector<Fst> signed_fields{negative};
        signed_fields.insert(signed_fields.end(), fields.begin(), fields.end());
        add_ordered(records, "measure", {fields, signed_fields});
    }
}

// A country code and the number are apart by a comma, and so are the number and an extension.
void addresses(std::vector<Fst> &records) {
    const Fst country = read_spoken_field("country_code", "", ",");
    const Fst number = read_spoken_field("number_part");
    const Fst number_before_extension = read_spoken_field("number_part", "", ",");
    const Fst extension = read_spoken_field("extension", "Apparat ");
    add_ordered(records, "telephone",
                {{number}, {country, number}, {number_before_extension, extension},
                 {country, number_before_extension, extension}});
    const Fst domain = read_spoken_field("domain");
    add_ordered(records, "electronic",
                {{domain}, {read_spoken_field("protocol"), domain},
                 {read_spoken_field("username"), read_spoken_field("domain", "at ")}});
}

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    const Fst negative = read_field("negative", cross("true", " minus"));
    std::vector<Fst> records{spoken_name_token()};
    add_spoken_records(records, "cardinal", {read_spoken_field("integer")}, negative);
    add_spoken_records(records, "ordinal", {read_spoken_field("integer")}, negative);
    add_spoken_records(records, "decimal",
                       {read_spoken_field("integer_part"), read_spoken_field("fractional_part", "Komma ")}, negative);
    const Fst numerator = read_spoken_field("numerator");
    const Fst denominator = read_spoken_field("denominator");
    const Fst whole = read_spoken_field("integer_part");
    const Fst half = read_field("denominator", accept("einhalb"));
    for (const auto &fields :
         std::vector<std::vector<Fst>>{{numerator, denominator},
                                       {read_spoken_field("integer_part", "", " und"), numerator, denominator},
                                       {whole, half}})
        add_spoken_records(records, "fraction", fields, negative);
    calendar(records);
    amounts(records, negative);
    addresses(records);
    return optimize(union_of(records));
}

} // namespace dictel::grammars::de
