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

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    std::vector<Fst> records;
    records.push_back(read_name_token(seq({insert(" "), plus(characters("[^[:White_Space:]]"))})));
    cardinal(records);
    ordinal(records);
    decimal(records);
    fraction(records);
    money(records);
    return optimize(union_of(records));
}

} // namespace dictel::grammars::en
