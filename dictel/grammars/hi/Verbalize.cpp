// The Hindi verbalizer: one serialized token to its spoken words. Class records already hold spoken
// words, so `morphosyntactic_features` is read and not spoken. `negative` becomes "ऋण", a decimal
// says "दशमलव" between its parts, and a mixed number without a word of its own says "सही" after its
// whole part ("दो सही दो बटा पाँच"). Decimals and fractions keep their order.
#include "HindiGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::hi {

namespace {

const char *const kPoint = "\u0926\u0936\u092e\u0932\u0935 "; // दशमलव

Fst negative() {
    return read_field("negative", cross("true", " \u090b\u0923")); // ऋण
}

Fst silent_features() {
    return read_field("morphosyntactic_features", erase(star(characters("[^\"]"))));
}

// The integer in every field order, with a sign, with features, and with both.
void add_integer_records(std::vector<Fst> &records, std::string_view class_name) {
    for (const bool signed_value : {false, true})
        for (const bool featured : {false, true}) {
            std::vector<Fst> all{read_spoken_field("integer")};
            if (signed_value)
                all.push_back(negative());
            if (featured)
                all.push_back(silent_features());
            records.push_back(read_record(class_name, all));
        }
}

// Fields in the order written, each with and without a sign before them.
void add_ordered_records(std::vector<Fst> &records, std::string_view class_name, const std::vector<Fst> &fields) {
    std::vector<Fst> with_sign{negative()};
    with_sign.insert(with_sign.end(), fields.begin(), fields.end());
    records.push_back(read_record(class_name, fields, true));
    records.push_back(read_record(class_name, with_sign, true));
}

std::vector<Fst> with_era(std::vector<Fst> fields) {
    fields.push_back(read_spoken_field("era"));
    return fields;
}

void date(std::vector<Fst> &records) {
    const Fst day = read_spoken_field("day");
    const Fst month = read_spoken_field("month");
    const Fst year = read_spoken_field("year");
    for (const auto &fields : std::vector<std::vector<Fst>>{{day, month},
                                                            {day, month, year},
                                                            {month, year},
                                                            with_era({day, month, year}),
                                                            with_era({month, year}),
                                                            with_era({year})})
        records.push_back(read_record("date", fields, true));
}

// "बजे" after hours alone, "बजकर … मिनट" with minutes, "सेकंड" after seconds; a part of the day
// before, a zone after.
void time(std::vector<Fst> &records) {
    const Fst suffix = read_spoken_field("suffix");
    const Fst zone = read_spoken_field("zone");
    const Fst hours_alone = read_spoken_field("hours", "", " \u092c\u091c\u0947");           // बजे
    const Fst hours = read_spoken_field("hours", "", " \u092c\u091c\u0915\u0930");           // बजकर
    const Fst minutes = read_spoken_field("minutes", "", " \u092e\u093f\u0928\u091f");       // मिनट
    const Fst seconds = read_spoken_field("seconds", "", " \u0938\u0947\u0915\u0902\u0921"); // सेकंड
    for (const auto &clock : std::vector<std::vector<Fst>>{{hours_alone}, {hours, minutes}, {hours, minutes, seconds}})
        for (const bool with_part : {false, true})
            for (const bool zoned : {false, true}) {
                std::vector<Fst> fields;
                if (with_part)
                    fields.push_back(suffix);
                fields.insert(fields.end(), clock.begin(), clock.end());
                if (zoned)
                    fields.push_back(zone);
                records.push_back(read_record("time", fields, true));
            }
}

// Money keeps its order: the amount and its currency, then the minor amount and its unit; a decimal
// amount or a scale word comes before the currency.
void money(std::vector<Fst> &records) {
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst currency_maj = read_spoken_field("currency_maj");
    const Fst fractional_part = read_spoken_field("fractional_part");
    const Fst decimal_digits = read_spoken_field("fractional_part", kPoint);
    const Fst currency_min = read_spoken_field("currency_min");
    const Fst quantity = read_spoken_field("quantity");
    for (const auto &fields : std::vector<std::vector<Fst>>{{integer_part, currency_maj},
                                                            {integer_part, currency_maj, fractional_part, currency_min},
                                                            {fractional_part, currency_min},
                                                            {integer_part, decimal_digits, currency_maj},
                                                            {integer_part, quantity, currency_maj},
                                                            {integer_part, decimal_digits, quantity, currency_maj}})
        records.push_back(read_record("money", fields, true));
}

void measure(std::vector<Fst> &records) {
    const Fst units = read_spoken_field("units");
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst numerator = read_spoken_field("numerator");
    const Fst denominator = read_spoken_field("denominator");
    for (const auto &fields : std::vector<std::vector<Fst>>{
             {read_spoken_field("integer"), units},
             {integer_part, read_spoken_field("fractional_part", kPoint), units},
             {denominator, units},
             {numerator, denominator, units},
             {read_spoken_field("integer_part", "", " \u0938\u0939\u0940"), numerator, denominator, units}, // सही
             {numerator, integer_part, units},
             {integer_part, units}})
        add_ordered_records(records, "measure", fields);
}

// A country code and the number are apart by a comma, and so are the number and an extension.
void telephone(std::vector<Fst> &records) {
    const Fst country = read_spoken_field("country_code", "", ",");
    const Fst number = read_spoken_field("number_part");
    const Fst number_then_more = read_spoken_field("number_part", "", ",");
    const Fst extension =
        read_spoken_field("extension", "\u090f\u0915\u094d\u0938\u091f\u0947\u0902\u0936\u0928 "); // एक्सटेंशन
    for (const auto &fields : std::vector<std::vector<Fst>>{
             {number}, {country, number}, {number_then_more, extension}, {country, number_then_more, extension}})
        records.push_back(read_record("telephone", fields, true));
}

// "एट द रेट" between a user and a host.
void electronic(std::vector<Fst> &records) {
    const Fst domain = read_spoken_field("domain");
    const Fst path = read_spoken_field("path");
    const Fst protocol = read_spoken_field("protocol");
    const Fst at = read_spoken_field("domain", "\u090f\u091f \u0926 \u0930\u0947\u091f "); // एट द रेट
    for (const auto &fields : std::vector<std::vector<Fst>>{{domain},
                                                            {domain, path},
                                                            {protocol, domain},
                                                            {protocol, domain, path},
                                                            {read_spoken_field("username"), at}})
        records.push_back(read_record("electronic", fields, true));
}

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    std::vector<Fst> records;
    records.push_back(read_name_token(concat({insert(" "), plus(characters("[^[:White_Space:]]"))})));
    add_integer_records(records, "cardinal");
    add_integer_records(records, "ordinal");
    add_ordered_records(records, "decimal",
                        {read_spoken_field("integer_part"), read_spoken_field("fractional_part", kPoint)});
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst numerator = read_spoken_field("numerator");
    const Fst denominator = read_spoken_field("denominator");
    const Fst whole_before_fraction = read_spoken_field("integer_part", "", " \u0938\u0939\u0940"); // सही
    for (const auto &fields : std::vector<std::vector<Fst>>{{denominator},
                                                            {numerator, denominator},
                                                            {whole_before_fraction, numerator, denominator},
                                                            {numerator, integer_part},
                                                            {integer_part}})
        add_ordered_records(records, "fraction", fields);
    date(records);
    time(records);
    money(records);
    measure(records);
    telephone(records);
    electronic(records);
    return optimize(union_of(records));
}

} // namespace dictel::grammars::hi
