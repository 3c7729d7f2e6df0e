// The French verbalizer: one serialized token to its spoken words. Class records already hold spoken
// words, so `morphosyntactic_features` is read and not spoken. `negative` becomes "moins", a decimal
// joins its parts with "virgule", a mixed number its whole part with "et". Dates, money, measures
// and times keep the order they were written in.
#include "FrenchGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/SpokenRecords.hpp"
#include "toolkit/Tags.hpp"

#include <vector>

namespace dictel::grammars::fr {

Fst build_verbalizer(const std::filesystem::path &) {
    const Fst negative = read_field("negative", cross("true", " moins"));
    std::vector<Fst> records{spoken_name_token()};
    add_spoken_records(records, "cardinal", {read_spoken_field("integer")}, negative);
    add_spoken_records(records, "ordinal", {read_spoken_field("integer")}, negative);
    add_spoken_records(records, "decimal",
                       {read_spoken_field("integer_part"), read_spoken_field("fractional_part", "virgule ")}, negative);
    const Fst numerator = read_spoken_field("numerator");
    const Fst denominator = read_spoken_field("denominator");
    const Fst whole = read_spoken_field("integer_part", "", " et");
    for (const auto &fields :
         std::vector<std::vector<Fst>>{{numerator, denominator}, {whole, numerator, denominator}, {whole, denominator}})
        add_spoken_records(records, "fraction", fields, negative);
    const Fst day = read_spoken_field("day");
    const Fst month = read_spoken_field("month");
    const Fst year = read_spoken_field("year");
    for (const auto &fields : std::vector<std::vector<Fst>>{{day, month}, {day, month, year}, {month, year}})
        records.push_back(read_record("date", fields, true));
    // Money, measures and times keep the order they were written in.
    const Fst integer_part = read_spoken_field("integer_part");
    const Fst fractional_part = read_spoken_field("fractional_part");
    const Fst currency_maj = read_spoken_field("currency_maj");
    const Fst currency_min = read_spoken_field("currency_min");
    for (const auto &fields : std::vector<std::vector<Fst>>{{integer_part, currency_maj},
                                                            {integer_part, currency_maj, fractional_part},
                                                            {fractional_part, currency_min}})
        records.push_back(read_record("money", fields, true));
    const Fst units = read_spoken_field("units");
    const Fst after_comma = read_spoken_field("fractional_part", "virgule ");
    for (const auto &fields :
         std::vector<std::vector<Fst>>{{read_spoken_field("integer"), units},
                                       {read_spoken_field("integer"), units, fractional_part},
                                       {integer_part, after_comma, units}}) {
        records.push_back(read_record("measure", fields, true));
        std::vector<Fst> signed_fields{negative};
        signed_fields.insert(signed_fields.end(), fields.begin(), fields.end());
        records.push_back(read_record("measure", signed_fields, true));
    }
    const Fst hours = read_spoken_field("hours");
    for (const auto &fields : std::vector<std::vector<Fst>>{{hours}, {hours, read_spoken_field("minutes")}})
        records.push_back(read_record("time", fields, true));
    return optimize(union_of(records));
}

} // namespace dictel::grammars::fr
