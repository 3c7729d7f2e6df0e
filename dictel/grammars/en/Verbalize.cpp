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

Fst seq(std::vector<Fst> parts) {
    return concat(parts);
}

Fst field_value() {
    return star(characters("[^\"]"));
}

// A field spoken as its value, with `before` and `after` around it.
Fst spoken(std::string_view name, std::string_view before = "", std::string_view after = "") {
    return read_field(name, seq({insert(" " + std::string(before)), field_value(), insert(std::string(after))}));
}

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
    for (const auto &fields : with_and_without({spoken("integer")}, negative()))
        add_records(records, "cardinal", fields);
}

void ordinal(std::vector<Fst> &records) {
    add_records(records, "ordinal", {spoken("integer")});
}

void decimal(std::vector<Fst> &records) {
    const Fst integer_part = spoken("integer_part");
    const Fst fractional_part = spoken("fractional_part", "point ");
    const Fst quantity = spoken("quantity");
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
         with_and_without({spoken("numerator"), spoken("denominator")}, spoken("integer_part", "", " and")))
        add_records(records, "fraction", fields);
}

// Money keeps its order: amounts, then scale and currency, then cents, then a rate.
void money(std::vector<Fst> &records) {
    const Fst integer_part = spoken("integer_part");
    const Fst currency_maj = spoken("currency_maj");
    const Fst cents = spoken("fractional_part");
    const Fst point = spoken("fractional_part", "point ");
    const Fst currency_min = spoken("currency_min");
    const Fst quantity = spoken("quantity");
    const std::vector<std::vector<Fst>> orders = {{integer_part, currency_maj},
                                                  {cents, currency_min},
                                                  {integer_part, currency_maj, cents, currency_min},
                                                  {point, currency_maj},
                                                  {integer_part, point, currency_maj},
                                                  {integer_part, quantity, currency_maj},
                                                  {integer_part, point, quantity, currency_maj}};
    for (const auto &order : orders)
        for (const auto &fields : with_and_without(order, spoken("units")))
            records.push_back(read_record("money", fields, true));
}

// Dates keep their order: "march third, twenty twenty four", "the third of march"; a year written
// first ("2024-03-14") is spoken last.
void date(std::vector<Fst> &records) {
    const Fst month = spoken("month");
    const Fst day = spoken("day");
    const Fst year = spoken("year");
    const Fst day_of = spoken("day", "the ");
    const Fst of_month = spoken("month", "of ");
    for (const auto &fields : std::vector<std::vector<Fst>>{
             {month, day}, {month, day, year}, {day_of, of_month}, {day_of, of_month, year}})
        records.push_back(read_record("date", fields, true));
    records.push_back(read_record("date", {year}));
    records.push_back(read_record_in_spoken_order("date", {month, day, year}));
}

// Times keep their order: hours, minutes, "and" seconds, the meridiem and the zone.
void time(std::vector<Fst> &records) {
    const Fst hours = spoken("hours");
    const Fst minutes = spoken("minutes");
    const Fst seconds = spoken("seconds", "and ");
    const Fst suffix = spoken("suffix");
    const Fst zone = spoken("zone");
    for (const auto &clock : std::vector<std::vector<Fst>>{{hours}, {hours, minutes}, {hours, minutes, seconds}})
        for (const auto &with_suffix : with_and_without(clock, suffix))
            for (const auto &fields : with_and_without(with_suffix, zone))
                records.push_back(read_record("time", fields, true));
}

// Measures keep their order: the number, a scale, the units.
void measure(std::vector<Fst> &records) {
    const Fst integer = spoken("integer");
    const Fst integer_part = spoken("integer_part");
    const Fst fractional_part = spoken("fractional_part", "point ");
    const Fst quantity = spoken("quantity");
    const Fst units = spoken("units");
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
    const Fst number_part = spoken("number_part");
    const Fst country_code = spoken("country_code");
    const Fst country_then = spoken("country_code", "", ",");
    for (const auto &fields : std::vector<std::vector<Fst>>{{number_part}, {country_code}, {country_then, number_part}})
        records.push_back(read_record("telephone", fields, true));
}

void electronic(std::vector<Fst> &records) {
    const Fst domain = spoken("domain");
    for (const auto &fields : std::vector<std::vector<Fst>>{
             {domain}, {spoken("protocol"), domain}, {spoken("username"), spoken("domain", "at ")}})
        records.push_back(read_record("electronic", fields, true));
}

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    std::vector<Fst> records;
    records.push_back(read_name_token(seq({insert(" "), plus(characters("[^[:White_Space:]]"))})));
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
