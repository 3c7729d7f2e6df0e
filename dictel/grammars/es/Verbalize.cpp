// The Spanish verbalizer: one serialized token to its spoken words. Class records already hold
// spoken words that agree with their noun, so `morphosyntactic_features` is read and not spoken,
// except that a decimal written with a point says "punto" instead of "coma". `negative` becomes
// "menos", a mixed number's whole part is followed by "y".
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
    return optimize(union_of(records));
}

} // namespace dictel::grammars::es
