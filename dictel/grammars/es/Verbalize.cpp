// The Spanish verbalizer: one serialized token to its spoken words. Class records already hold
// spoken words that agree with their noun, so `morphosyntactic_features` is read and not spoken,
// except that a decimal written with a point says "punto" instead of "coma". `negative` becomes
// "menos", a mixed number's whole part is followed by "y". Dates, times, measures, telephone numbers
// and addresses keep the order they were written in, adding "de", "y", "con", "arroba" and the
// decimal mark.
#include "SpanishGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::es {

namespace {

Fst negative() {
    return read_field("negative", cross("true", " menos"));
}

Fst silent_features() {
    return read_field("morphosyntactic_features", erase(star(characters("[^\"]"))));
}

// Each field list as it is, with a sign, with features, and with both.
void add_records(std::vector<Fst> &records, std::string_view class_name, const std::vector<Fst> &fields) {
    for (const bool signed_value : {false, true})
        for (const bool featured : {false, true}) {
            std::vector<Fst> all = fields;
            if (signed_value)
                all.push_back(negative());
            if (featured)
                all.push_back(silent_features());
            records.push_back(read_record(class_name, all));
        }
}

void decimal(std::vector<Fst> &records) {
    const Fst integer_part = read_spoken_field("integer_part");
    for (const bool signed_value : {false, true}) {
        std::vector<Fst> comma{integer_part, read_spoken_field("fractional_part", "coma ")};
        std::vector<Fst> point{integer_part, read_spoken_field("fractional_part", "punto "),
                               read_field("morphosyntactic_features", erase("point"))};
        if (signed_value) {
            comma.push_back(negative());
            point.push_back(negative());
        }
        records.push_back(read_record("decimal", comma));
        records.push_back(read_record("decimal", point));
    }
}

// Each field list with and without agreement features after it.
std::vector<std::vector<Fst>> with_features(const std::vector<Fst> &fields) {
    std::vector<Fst> featured = fields;
    featured.push_back(silent_features());
    return {fields, featured};
}

// A decimal's fractional part after "coma", or after "punto" with the feature "point" last.
std::vector<std::vector<Fst>> decimal_fields(std::vector<Fst> before, const std::vector<Fst> &after) {
    std::vector<Fst> comma = before, point = before;
    comma.push_back(read_spoken_field("fractional_part", "coma "));
    point.push_back(read_spoken_field("fractional_part", "punto "));
    comma.insert(comma.end(), after.begin(), after.end());
    point.insert(point.end(), after.begin(), after.end());
    point.push_back(read_field("morphosyntactic_features", erase("point")));
    return {comma, point};
}

void date(std::vector<Fst> &records) {
    const Fst day = read_spoken_field("day");
    const Fst month = read_spoken_field("month");
    const Fst of_month = read_spoken_field("month", "de ");
    const Fst of_year = read_spoken_field("year", "de ");
    for (const auto &fields : std::vector<std::vector<Fst>>{{day, of_month}, {day, of_month, of_year}, {month, of_year}})
        records.push_back(read_record("date", fields, true));
}

void time(std::vector<Fst> &records) {
    const Fst hours = read_spoken_field("hours");
    const Fst minutes = read_spoken_field("minutes");
    const Fst seconds = read_spoken_field("seconds", "y ");
    const Fst suffix = read_spoken_field("suffix");
    const Fst zone = read_spoken_field("zone");
    for (const auto &clock : std::vector<std::vector<Fst>>{
             {hours, minutes}, {hours, minutes, suffix}, {hours, suffix}, {hours, minutes, seconds}})
        for (const bool zoned : {false, true}) {
            std::vector<Fst> fields = clock;
            if (zoned)
                fields.push_back(zone);
            records.push_back(read_record("time", fields, true));
        }
}

// Money keeps its order: the amount and its currency, then "con" and the minor unit.
void money(std::vector<Fst> &records) {
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst currency_maj = read_spoken_field("currency_maj");
    const Fst cents = read_spoken_field("fractional_part", "con ");
    const Fst cents_alone = read_spoken_field("fractional_part");
    const Fst currency_min = read_spoken_field("currency_min");
    std::vector<std::vector<Fst>> orders = {
        {integer_part, currency_maj}, {integer_part, currency_maj, cents, currency_min}, {cents_alone, currency_min}};
    for (const auto &fields : decimal_fields({integer_part}, {currency_maj}))
        orders.push_back(fields);
    for (const auto &fields : orders)
        records.push_back(read_record("money", fields, true));
}

void measure(std::vector<Fst> &records) {
    const Fst units = read_spoken_field("units");
    std::vector<std::vector<Fst>> shapes = with_features({read_spoken_field("integer"), units});
    for (const auto &fields : with_features({read_spoken_field("integer"), units, read_spoken_field("fractional_part")}))
        shapes.push_back(fields);
    for (const auto &fields : decimal_fields({read_spoken_field("integer_part")}, {units}))
        shapes.push_back(fields);
    for (const auto &fields : shapes)
        for (const bool signed_value : {false, true}) {
            std::vector<Fst> all;
            if (signed_value)
                all.push_back(negative());
            all.insert(all.end(), fields.begin(), fields.end());
            records.push_back(read_record("measure", all, true));
        }
}

// A country code and the number are apart by a comma, and so are the number and an extension.
void telephone(std::vector<Fst> &records) {
    const Fst country = read_spoken_field("country_code", "", ",");
    const Fst extension = read_spoken_field("extension", "extensi\u00f3n ");
    for (const auto &fields : std::vector<std::vector<Fst>>{{read_spoken_field("number_part")},
                                                            {country, read_spoken_field("number_part")},
                                                            {read_spoken_field("number_part", "", ","), extension},
                                                            {country, read_spoken_field("number_part", "", ","), extension}})
        records.push_back(read_record("telephone", fields, true));
}

void electronic(std::vector<Fst> &records) {
    const Fst domain = read_spoken_field("domain");
    for (const auto &fields : std::vector<std::vector<Fst>>{{domain},
                                                            {read_spoken_field("protocol"), domain},
                                                            {read_spoken_field("username"), read_spoken_field("domain", "arroba ")}})
        records.push_back(read_record("electronic", fields, true));
}

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    std::vector<Fst> records;
    records.push_back(read_name_token(concat({insert(" "), plus(characters("[^[:White_Space:]]"))})));
    add_records(records, "cardinal", {read_spoken_field("integer")});
    add_records(records, "ordinal", {read_spoken_field("integer")});
    decimal(records);
    const Fst numerator = read_spoken_field("numerator");
    const Fst denominator = read_spoken_field("denominator");
    const Fst whole = read_spoken_field("integer_part", "", " y");
    for (const auto &fields : std::vector<std::vector<Fst>>{{numerator, denominator},
                                                            {whole, numerator, denominator},
                                                            {whole, denominator}})
        add_records(records, "fraction", fields);
    date(records);
    time(records);
    money(records);
    measure(records);
    telephone(records);
    electronic(records);
    return optimize(union_of(records));
}

} // namespace dictel::grammars::es
