// Mandarin and Japanese numbers against ICU's spell-out rules, after the replacements the grammars'
// conventions make: every value up to two thousand and seeded values up to one million for cardinals,
// every value up to one thousand for ordinals, and the years, months and days of dates. The whole range
// up to one million is in exhaustive/.
#include "dictel/grammars/zh_ja/SpellOutReference.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

// Compares the normalizer's words for `text(value)` with `expected(value)`; reports the first ten.
void expect_agreement(const std::vector<int64_t> &values, const char *language,
                      const std::function<std::string(int64_t)> &text,
                      const std::function<std::string(int64_t)> &expected) {
    int mismatches = 0;
    for (int64_t value : values) {
        const std::string actual = spoken(text(value), language);
        const std::string wanted = expected(value);
        if (actual != wanted && ++mismatches <= 10)
            ADD_FAILURE() << language << " " << value << ": " << actual << " != " << wanted;
    }
    EXPECT_EQ(mismatches, 0) << language;
}

std::string digits(int64_t value) {
    return std::to_string(value);
}

TEST(UnspacedSpellOutAgreement, MandarinCardinals) {
    const SpellOut icu("zh", "%spellout-cardinal");
    ASSERT_TRUE(icu.ready());
    expect_agreement(sampled_values(2000, 1000, 0, 77), "zh", digits,
                     [&](int64_t value) { return mandarin_cardinal(icu, value); });
}

TEST(UnspacedSpellOutAgreement, JapaneseCardinals) {
    const SpellOut icu("ja", "%spellout-cardinal");
    ASSERT_TRUE(icu.ready());
    expect_agreement(sampled_values(2000, 1000, 0, 77), "ja", digits,
                     [&](int64_t value) { return japanese_cardinal(icu, value); });
}

TEST(UnspacedSpellOutAgreement, OrdinalsUpToOneThousand) {
    const SpellOut mandarin("zh", "%spellout-ordinal");
    const SpellOut japanese("ja", "%spellout-ordinal");
    ASSERT_TRUE(mandarin.ready() && japanese.ready());
    std::vector<int64_t> values;
    for (int64_t value = 1; value <= 1000; ++value)
        values.push_back(value);
    const auto ordinal = [](int64_t value) { return "第" + std::to_string(value); };
    expect_agreement(values, "zh", ordinal, [&](int64_t value) { return mandarin_ordinal(mandarin, value); });
    expect_agreement(values, "ja", ordinal, [&](int64_t value) { return japanese.words(value); });
}

std::vector<int64_t> values_between(int64_t first, int64_t last) {
    std::vector<int64_t> values;
    for (int64_t value = first; value <= last; ++value)
        values.push_back(value);
    return values;
}

// Years by ICU's year rules: four digits one by one, shorter years (here after an era) as cardinals.
// Months and days are cardinals with "二".
TEST(UnspacedSpellOutAgreement, MandarinYearsMonthsAndDays) {
    const SpellOut year("zh", "%spellout-numbering-year");
    const SpellOut cardinal("zh", "%spellout-cardinal");
    ASSERT_TRUE(year.ready() && cardinal.ready());
    const auto icu_year = [&](int64_t value) { return replaced_all(year.words(value), "〇", "零") + "年"; };
    expect_agreement(
        values_between(1000, 2999), "zh", [](int64_t value) { return std::to_string(value) + "年"; }, icu_year);
    expect_agreement(
        values_between(1, 999), "zh", [](int64_t value) { return "公元" + std::to_string(value) + "年"; },
        [&](int64_t value) { return "公元" + icu_year(value); });
    expect_agreement(
        values_between(1, 12), "zh", [](int64_t value) { return std::to_string(value) + "月1日"; },
        [&](int64_t value) { return mandarin_ordinal(cardinal, value) + "月一日"; });
    expect_agreement(
        values_between(1, 31), "zh", [](int64_t value) { return "1月" + std::to_string(value) + "日"; },
        [&](int64_t value) { return "一月" + mandarin_ordinal(cardinal, value) + "日"; });
}

// Japanese years are cardinals: they agree with ICU's year rules from 2 to 999 (here after an era),
// where those read cardinals too, and with its cardinals above. ICU's year rules write the first year
// of an era "元年", which the grammars keep where it is written so.
TEST(UnspacedSpellOutAgreement, JapaneseYearsMonthsAndDays) {
    const SpellOut year("ja", "%spellout-numbering-year");
    const SpellOut cardinal("ja", "%spellout-cardinal");
    ASSERT_TRUE(year.ready() && cardinal.ready());
    expect_agreement(
        values_between(2, 999), "ja", [](int64_t value) { return "西暦" + std::to_string(value) + "年"; },
        [&](int64_t value) { return "西暦" + year.words(value) + "年"; });
    expect_agreement(
        values_between(1000, 2999), "ja", [](int64_t value) { return std::to_string(value) + "年"; },
        [&](int64_t value) { return cardinal.words(value) + "年"; });
    expect_agreement(
        values_between(1, 12), "ja", [](int64_t value) { return std::to_string(value) + "月1日"; },
        [&](int64_t value) { return cardinal.words(value) + "月一日"; });
    expect_agreement(
        values_between(1, 31), "ja", [](int64_t value) { return "1月" + std::to_string(value) + "日"; },
        [&](int64_t value) { return "一月" + cardinal.words(value) + "日"; });
}

} // namespace
} // namespace dictel::test
