/*
 * Builds the verbalizer's paths for records whose fields are already words, adding one record for
 * each combination of optional parts.
 */
#include "SpokenRecords.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "Tags.hpp"

namespace dictel::grammars {

Fst spoken_name_token() {
    return read_name_token(concat(std::vector<Fst>{insert(" "), plus(characters("[^[:White_Space:]]"))}));
}

void add_spoken_records(std::vector<Fst> &records, std::string_view class_name, const std::vector<Fst> &fields,
                        const Fst &negative) {
    // The value may be empty and runs up to the closing quote; all of it is erased.
    const Fst features = read_field("morphosyntactic_features", erase(star(characters("[^\"]"))));
    for (const bool signed_value : {false, true})
        for (const bool featured : {false, true}) {
            // Each combination starts from a fresh copy of the fields.
            std::vector<Fst> all = fields;
            if (signed_value)
                all.push_back(negative);
            if (featured)
                all.push_back(features);
            records.push_back(read_record(class_name, all));
        }
}

} // namespace dictel::grammars
