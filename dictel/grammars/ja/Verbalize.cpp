// The Japanese verbalizer: class records already hold kanji numerals; the sign is "マイナス", a
// decimal's parts are joined by "点" and a fraction is spoken denominator first, "四分の三". Dates and
// times are their fields in spoken order.
#include "JapaneseGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/UnspacedClasses.hpp"
#include "toolkit/UnspacedNumbers.hpp"

#include <vector>

namespace dictel::grammars::ja {

Fst build_verbalizer(const std::filesystem::path &) {
    using unspaced::record_of_optional_fields;
    using unspaced::spoken_field;
    return optimize(union_of(std::vector<Fst>{
        unspaced::verbalizer("マイナス", "点", "分の"),
        record_of_optional_fields(
            "date", {spoken_field("era"), spoken_field("year"), spoken_field("month"), spoken_field("day")}),
        record_of_optional_fields("time", {spoken_field("hours"), spoken_field("minutes"), spoken_field("seconds")}),
    }));
}

} // namespace dictel::grammars::ja
