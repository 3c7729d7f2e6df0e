// The Mandarin classifier. The text is cut into runs of number characters and runs of everything else
// (see toolkit/UnspacedText.hpp); number runs become cardinal, decimal, fraction (percentages too) or
// ordinal records holding their spoken words, everything else stays a `name` as written. Dates, times,
// money and measures take the characters around their numbers too ("2024年3月5日", "¥12.50", "3kg")
// and are built in Calendar.cpp. The README next to this file lists the reading conventions with one
// case each.
#include "MandarinGrammars.hpp"

#include "MandarinParts.hpp"
#include "lib/TelephoneWords.hpp"
#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/GroupsOfFour.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/UnspacedNumbers.hpp"
#include "toolkit/UnspacedText.hpp"

#include <array>
#include <string>
#include <vector>

namespace dictel::grammars::zh {

namespace {

const std::array<std::string, 10> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const std::array<std::string, 4> kPlaces = {"千", "百", "十", ""};

// Costs below the class cost: an ordinal takes "第" from the name before it, "两" with its measure
// word wins over "二" and a name.
constexpr float kOrdinalCost = 0.1f;
constexpr float kMeasureWordBonus = -0.1f;

// A digit with its place: "零" after zeros ("一百零一", "一万零一十"), "十" rather than "一十" at
// the start of the number ("十五", but "一百一十"), and with `liang` "两" for a 2 that starts the
// number before "百", "千" or a unit ("两千", "两万", but "十二万", "一千二百").
std::string digit_words(const DigitPlace &at, bool liang) {
    const std::string zero = at.after_zeros ? kDigits[0] : "";
    const std::string &place = kPlaces[static_cast<std::size_t>(3 - at.place)];
    if (at.starts_number && at.place == 1 && at.digit == 1)
        return zero + place;
    if (at.starts_number && at.digit == 2 && liang && (at.place >= 2 || (at.place == 0 && at.group_has_unit)))
        return zero + "两" + place;
    return zero + kDigits[static_cast<std::size_t>(at.digit)] + place;
}

} // namespace

Fst positive(bool liang) {
    GroupsOfFour speech;
    speech.digit_words = [liang](const DigitPlace &at) { return digit_words(at, liang); };
    // Above the hundred millions the groups are "万亿": "一万亿", "一万二千亿".
    speech.units = {"", "万", "亿", "万"};
    speech.units_of_zeros = {"", "", "亿", ""};
    return groups_of_four(speech);
}

Fst digit_map() {
    std::vector<StringMapRow> rows;
    for (int digit = 0; digit < 10; ++digit)
        rows.push_back({std::to_string(digit), kDigits[static_cast<std::size_t>(digit)], 0.0f});
    return string_map(rows);
}

namespace {

// "第3" 第三: the ordinal is spoken without "两" ("第二百").
Fst ordinal(const unspaced::NumberWords &plain) {
    const Fst spoken = concat(std::vector<Fst>{accept("第"), unspaced::either_width(unspaced::integer_words(plain))});
    return weighted(write_record("ordinal", write_field("integer", spoken)), kOrdinalCost);
}

// "2个" 两个: the number 2 before a measure word of the table, which starts the name after it.
Fst two_before_measure_word(const std::filesystem::path &source_folder) {
    const Fst measure_words = project_input(string_map(source_folder / "zh" / "data" / "measure_words.tsv"));
    const Fst two = write_record("cardinal", write_field("integer", unspaced::either_width(cross("2", "两"))));
    const Fst word = unspaced::name(concat(std::vector<Fst>{measure_words, star(unspaced::other_character())}));
    return weighted(concat(std::vector<Fst>{two, word}), unspaced::kClassCost + kMeasureWordBonus);
}

// "5‰" 千分之五: the sign after the number, read before it as a fraction of a thousand.
Fst per_mille(const unspaced::NumberWords &plain) {
    const Fst decimal =
        concat(std::vector<Fst>{unspaced::value_words(plain), cross(".", "点"), unspaced::digit_words(plain)});
    const Fst number = unspaced::either_width(union_of(std::vector<Fst>{unspaced::value_words(plain), decimal}));
    const Fst fields = concat(
        std::vector<Fst>{write_field("denominator", insert("千")), write_field("numerator", number), erase("‰")});
    return weighted(write_record("fraction", fields), unspaced::kClassCost + kMeasureWordBonus);
}

} // namespace

Fst build_classifier(const std::filesystem::path &source_folder) {
    const unspaced::NumberWords cardinal_words{positive(true), digit_map()};
    const unspaced::NumberWords plain{positive(false), digit_map()};
    const Fst numbers =
        union_of(std::vector<Fst>{unspaced::cardinal_record(cardinal_words), unspaced::decimal_record(plain),
                                  unspaced::dashed_telephone_record(plain, ""), unspaced::fraction_record(plain),
                                  unspaced::percent_record(plain, "百", "点")});
    const Fst run = unspaced::with_separator_names(weighted(unspaced::either_width(numbers), unspaced::kClassCost));
    const Fst ordinal_run = unspaced::with_separator_names_after(ordinal(plain));
    const CalendarTokens calendar = calendar_tokens(source_folder);
    const Fst telephone = unspaced::labelled_telephone(plain, telephone_words::unspaced("zh"));
    return unspaced::sentence(
        union_of(std::vector<Fst>{run, telephone, ordinal_run, calendar.whole_runs}),
        union_of(std::vector<Fst>{two_before_measure_word(source_folder), per_mille(plain), calendar.with_words}));
}

} // namespace dictel::grammars::zh
