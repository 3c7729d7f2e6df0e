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

} // namespace

Fst build_verbalizer(const std::filesystem::path &) {
    std::vector<Fst> records;
    records.push_back(read_name_token(concat({insert(" "), plus(characters("[^[:White_Space:]]"))})));
    add_integer_records(records, "cardinal");
    add_integer_records(records, "ordinal");
    add_ordered_records(records, "decimal",
                        {read_spoken_field("integer_part"),
                         read_spoken_field("fractional_part", "\u0926\u0936\u092e\u0932\u0935 ")}); // दशमलव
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
    return optimize(union_of(records));
}

} // namespace dictel::grammars::hi
