// The English verbalizer: one serialized token to its spoken words. Class records already hold
// spoken words, so a record is spoken field by field in the order it is serialized (the normalizer
// offers the classifier's own order first); `negative` becomes "minus", a decimal's fractional part
// follows "point", a mixed number's whole part is followed by "and".
#include "EnglishGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::en {

namespace {

Fst negative() {
    return read_field("negative", cross("true", " minus"));
}

// Every record of `fields` (each in every order), and of `fields` with `optional_field` too.
void add_records(std::vector<Fst> &records, std::string_view class_name, const std::vector<Fst> &fields) {
    records.push_back(read_record(class_name, fields));
}

std::vector<std::vector<Fst>> with_and_without(const std::vector<Fst> &fields, const Fst &extra) {
    std::vector<Fst> more = fields;
    more.push_back(extra);
    return {fields, more};
}

void cardinal(std::vector<Fst> &records) {
    for (const auto &fields : with_and_without({read_spoken_field("integer")}, negative()))
        add_records(records, "cardinal", fields);
}

void ordinal(std::vector<Fst> &records) {
    add_records(records, "ordinal", {read_spoken_field("integer")});
}

void decimal(std::vector<Fst> &records) {
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst fractional_part = read_spoken_field("fractional_part", "point ");
    const Fst quantity = read_spoken_field("quantity");
    const std::vector<std::vector<Fst>> field_sets = {{fractional_part},
                                                      {integer_part, fractional_part},
                                                      {fractional_part, quantity},
                                                      {integer_part, fractional_part, quantity},
                                                      {integer_part, quantity}};
    for (const auto &set : field_sets)
        for (const auto &fields : with_and_without(set, negative()))
            add_records(records, "decimal", fields);
}

void fraction(std::vector<Fst> &records) {
    for (const auto &fields :
         with_and_without({read_spoken_field("numerator"), read_spoken_field("denominator")}, read_spoken_field("integer_part", "", " and")))
        add_records(records, "fraction", fields);
}

// Money keeps its order: amounts, then scale and currency, then cents, then a rate.
void money(std::vector<Fst> &records) {
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst currency_maj = read_spoken_field("currency_maj");
    const Fst cents = read_spoken_field("fractional_part");
    const Fst point = read_spoken_field("fractional_part", "point ");
    const Fst currency_min = read_spoken_field("currency_min");
    const Fst quantity = read_spoken_field("quantity");
    const std::vector<std::vector<Fst>> orders = {{integer_part, currency_maj},
                                                  {cents, currency_min},
                                                  {integer_part, currency_maj, cents, currency_min},
                                                  {point, currency_maj},
                                                  {integer_part, point, currency_maj},
                                                  {integer_part, quantity, currency_maj},
                                                  {integer_part, point, quantity, currency_maj}};
    for (const auto &order : orders)
        for (const auto &fields : with_and_without(order, read_spoken_field("units")))
            records.push_back(read_record("money", fields, true));
}

// Dates keep their order: "march third, twenty twenty four", "the third of march"; a year written
// first ("2024-03-14") is spoken last.
void date(std::vector<Fst> &records) {
    const Fst month = read_spoken_field("month");
    const Fst day = read_spoken_field("day");
    const Fst year = read_spoken_field("year");
    const Fst day_of = read_spoken_field("day", "the ");
    const Fst of_month = read_spoken_field("month", "of ");
    for (const auto &fields : std::vector<std::vector<Fst>>{
             {month, day}, {month, day, year}, {day_of, of_month}, {day_of, of_month, year}})
        records.push_back(read_record("date", fields, true));
    records.push_back(read_record("date", {year}));
    records.push_back(read_record_in_spoken_order("date", {month, day, year}));
}

// Times keep their order: hours, minutes, "and" seconds, the meridiem and the zone.
void time(std::vector<Fst> &records) {
    const Fst hours = read_spoken_field("hours");
    const Fst minutes = read_spoken_field("minutes");
    const Fst seconds = read_spoken_field("seconds", "and ");
    const Fst suffix = read_spoken_field("suffix");
    const Fst zone = read_spoken_field("zone");
    for (const auto &clock : std::vector<std::vector<Fst>>{{hours}, {hours, minutes}, {hours, minutes, seconds}})
        for (const auto &with_suffix : with_and_without(clock, suffix))
            for (const auto &fields : with_and_without(with_suffix, zone))
                records.push_back(read_record("time", fields, true));
}

// Measures keep their order: the number, a scale, the units.
void measure(std::vector<Fst> &records) {
    const Fst integer = read_spoken_field("integer");
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst fractional_part = read_spoken_field("fractional_part", "point ");
    const Fst quantity = read_spoken_field("quantity");
    const Fst units = read_spoken_field("units");
    for (const auto &number : std::vector<std::vector<Fst>>{
             {integer}, {integer_part, fractional_part}, {integer, quantity}})
        for (const bool negated : {false, true}) {
            std::vector<Fst> fields;
            if (negated)
                fields.push_back(negative());
            fields.insert(fields.end(), number.begin(), number.end());
            fields.push_back(units);
            records.push_back(read_record("measure", fields, true));
        }
}

// A country code is followed by a comma before the rest of the number.
void telephone(std::vector<Fst> &records) {
    const Fst number_part = read_spoken_field("number_part");
    const Fst country_code = read_spoken_field("country_code");
    const Fst country_then = read_spoken_field("country_code", "", ",");
    for (const auto &fields : std::vector<std::vector<Fst>>{{number_part}, {country_code}, {country_then, number_part}})
        records.push_back(read_record("telephone", fields, true));
}

void electronic(std::vector<Fst> &records) {
    const Fst domain = read_spoken_field("domain");
    for (const auto &fields : std::vector<std::vector<Fst>>{
             {domain}, {read_spoken_field("protocol"), domain}, {read_spoken_field("username"), read_spoken_field("domain", "at ")}})
        records.push_back(read_record("electronic", fields, true));
}

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    std::vector<Fst> records;
    records.push_back(read_name_token(concat({insert(" "), plus(characters("[^[:White_Space:]]"))})));
    cardinal(records);
    ordinal(records);
    decimal(records);
    fraction(records);
    money(records);
    date(records);
    time(records);
    measure(records);
    telephone(records);
    electronic(records);
    return optimize(union_of(records));
}

} // namespace dictel::grammars::en
