// The French verbalizer: one serialized token to its spoken words. Class records already hold spoken
// words, so `morphosyntactic_features` is read and not spoken. `negative` becomes "moins", a decimal
// joins its parts with "virgule", a mixed number its whole part with "et". A date keeps the order it
// was written in.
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
    return optimize(union_of(records));
}

} // namespace dictel::grammars::fr
