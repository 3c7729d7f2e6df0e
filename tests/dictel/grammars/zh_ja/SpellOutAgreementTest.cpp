// Mandarin and Japanese numbers against ICU's spell-out rules, after the replacements the grammars'
// conventions make: every value up to two thousand and seeded values up to one million for cardinals,
// every value up to one thousand for ordinals. The whole range up to one million is in exhaustive/.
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
    expect_agreement(sampled_values(2000, 1000, 0, 77), "zh", digits, [&](int64_t value) { return mandarin_cardinal(icu, value); });
}

TEST(UnspacedSpellOutAgreement, JapaneseCardinals) {
    const SpellOut icu("ja", "%spellout-cardinal");
    ASSERT_TRUE(icu.ready());
    expect_agreement(sampled_values(2000, 1000, 0, 77), "ja", digits, [&](int64_t value) { return japanese_cardinal(icu, value); });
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

} // namespace
} // namespace dictel::test
