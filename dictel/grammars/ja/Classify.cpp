// The Japanese classifier. The text is cut into runs of number characters and runs of everything else
// (see toolkit/UnspacedText.hpp); number runs become cardinal, decimal, fraction or ordinal records
// holding kanji numerals, everything else stays a `name` as written, counters included ("3個" 三個).
// Dates and times take the characters around their numbers too ("令和6年", "14時30分") and are built
// in Calendar.cpp. The README next to this file lists the reading conventions with one case each.
#include "JapaneseGrammars.hpp"

#include "JapaneseParts.hpp"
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

namespace dictel::grammars::ja {

namespace {

const std::array<std::string, 10> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const std::array<std::string, 4> kPlaces = {"千", "百", "十", ""};

// An ordinal takes "第" from the name before it, or "番目" from the name after it.
constexpr float kOrdinalCost = 0.1f;
// "¥" and its amount as one token win over "¥" as a name and the amount.
constexpr float kYenCost = 0.1f;
// "%" read "パーセント" wins over the number and "%" as a name.
constexpr float kPercentBonus = -0.1f;

// A digit with its place: "千", "百", "十" alone for a one ("千百十一"); zeros say nothing.
std::string digit_words(const DigitPlace &at) {
    const std::string &place = kPlaces[static_cast<std::size_t>(3 - at.place)];
    return (at.digit == 1 && at.place > 0 ? "" : kDigits[static_cast<std::size_t>(at.digit)]) + place;
}

} // namespace

unspaced::NumberWords number_words() {
    GroupsOfFour speech;
    speech.digit_words = digit_words;
    speech.units = {"", "万", "億", "兆"};
    speech.units_of_zeros = {"", "", "", ""};
    std::vector<StringMapRow> rows;
    for (int digit = 0; digit < 10; ++digit)
        rows.push_back({std::to_string(digit), kDigits[static_cast<std::size_t>(digit)], 0.0f});
    return {groups_of_four(speech), string_map(rows)};
}

namespace {

Fst ordinal_record(const Fst &spoken) {
    return weighted(write_record("ordinal", write_field("integer", spoken)), kOrdinalCost);
}

Fst signed_number(const unspaced::NumberWords &words) {
    return unspaced::either_width(
        union_of(std::vector<Fst>{unspaced::cardinal_record(words), unspaced::decimal_record(words)}));
}

// "50%" 五十パーセント: the number and the word as a name.
Fst percent(const unspaced::NumberWords &words) {
    const Fst sign = unspaced::name(cross(characters("[%\\uFF05]"), accept("パーセント")));
    return weighted(concat(std::vector<Fst>{signed_number(words), sign}), unspaced::kClassCost + kPercentBonus);
}

// "5‰" 五パーミル, "-5°C" マイナス五度: a sign after the number starts the name after it as its word.
Fst sign_after(const unspaced::NumberWords &words) {
    const Fst sign = union_of(
        std::vector<Fst>{cross("‰", "パーミル"),
                         cross(union_of(std::vector<Fst>{accept("°C"), accept("℃"), accept("°")}), accept("度"))});
    const Fst word = unspaced::name(concat(std::vector<Fst>{sign, star(unspaced::other_character())}));
    return weighted(concat(std::vector<Fst>{signed_number(words), word}), unspaced::kClassCost + kPercentBonus);
}

// "¥1,250" 千二百五十円, "$5" 五ドル: a currency sign before a whole amount is read after it.
Fst currency_before(const unspaced::NumberWords &words) {
    const std::vector<std::pair<const char *, const char *>> signs = {
        {"[\\u00A5\\uFFE5]", "円"}, {"[$\\uFF04]", "ドル"}, {"[\\u20AC]", "ユーロ"}, {"[\\u00A3\\uFFE1]", "ポンド"}};
    std::vector<Fst> amounts;
    for (const auto &[sign, word] : signs)
        amounts.push_back(concat(std::vector<Fst>{erase(characters(sign)),
                                                  unspaced::either_width(unspaced::value_words(words)), insert(word)}));
    return weighted(write_record("cardinal", write_field("integer", union_of(amounts))), kYenCost);
}

} // namespace

Fst build_classifier(const std::filesystem::path &source_folder) {
    const unspaced::NumberWords words = number_words();
    // The dashes of a telephone number are read "の".
    const Fst numbers =
        union_of(std::vector<Fst>{unspaced::cardinal_record(words), unspaced::decimal_record(words),
                                  unspaced::dashed_telephone_record(words, "の"), unspaced::fraction_record(words)});
    const Fst run = unspaced::with_separator_names(weighted(unspaced::either_width(numbers), unspaced::kClassCost));
    const Fst integer = unspaced::either_width(unspaced::integer_words(words));
    // "第3" 第三 and "3番目" 三番目.
    const Fst ordinal_before =
        unspaced::with_separator_names_after(ordinal_record(concat(std::vector<Fst>{accept("第"), integer})));
    const Fst ordinal_after = ordinal_record(concat(std::vector<Fst>{integer, accept("番目")}));
    const CalendarTokens calendar = calendar_tokens(source_folder, words);
    const Fst telephone = unspaced::labelled_telephone(words, telephone_words::unspaced("ja"));
    return unspaced::sentence(
        union_of(std::vector<Fst>{run, telephone, unspaced::with_separator_names(percent(words)), ordinal_before,
                                  unspaced::with_separator_names_after(currency_before(words)), calendar.whole_runs}),
        union_of(std::vector<Fst>{ordinal_after, sign_after(words), calendar.with_words}));
}

} // namespace dictel::grammars::ja
