// The Mandarin verbalizer: class records already hold spoken words; the sign is "负", a decimal's parts
// are joined by "点" and a fraction is spoken denominator first, "四分之三". Dates, times, money,
// measures and ranges are their fields in spoken order.
#include "MandarinGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/UnspacedClasses.hpp"
#include "toolkit/UnspacedNumbers.hpp"

#include <vector>

namespace dictel::grammars::zh {

Fst build_verbalizer(const std::filesystem::path &) {
    using unspaced::record_of_optional_fields;
    using unspaced::spoken_field;
    const Fst negative = read_field("negative", cross("true", "负"));
    return optimize(union_of(std::vector<Fst>{
        unspaced::verbalizer("负", "点", "分之"),
        record_of_optional_fields("cardinal", {spoken_field("range")}),
        record_of_optional_fields(
            "date", {spoken_field("era"), spoken_field("year"), spoken_field("month"), spoken_field("day")}),
        record_of_optional_fields("time", {spoken_field("hours"), spoken_field("minutes"), spoken_field("seconds")}),
        record_of_optional_fields(
            "money", {spoken_field("currency_maj"), spoken_field("currency"), spoken_field("currency_min")}),
        record_of_optional_fields("measure", {negative, spoken_field("integer"), spoken_field("integer_part"),
                                              spoken_field("fractional_part", "点"), spoken_field("range"),
                                              spoken_field("units")}),
    }));
}

} // namespace dictel::grammars::zh
