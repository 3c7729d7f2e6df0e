// number_to_words against ICU's English spell-out rules, read with blanks for hyphens. ICU's rules stop
// below one quintillion and print digits from there on, so larger values are checked as ICU's words
// of the quintillion count, "quintillion" and ICU's words of the rest.
#include "tn/en/NumberWords.hpp"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <random>

namespace dictel::tn::en {
namespace {

class SpellOut {
public:
    SpellOut()
        : format_(std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale::getUS(), status_)) {}

    bool ready() const { return U_SUCCESS(status_); }

    std::string words(int64_t value) const {
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        if (magnitude < quintillion)
            return icu_words(value);
        const std::string sign = value < 0 ? "minus " : "";
        const uint64_t rest = magnitude % quintillion;
        const std::string count = icu_words(static_cast<int64_t>(magnitude / quintillion)) + " quintillion";
        return sign + count + (rest == 0 ? "" : " " + icu_words(static_cast<int64_t>(rest)));
    }

private:
    static constexpr uint64_t quintillion = 1'000'000'000'000'000'000ULL;

    std::string icu_words(int64_t value) const {
        icu::UnicodeString spelled;
        format_->format(value, spelled);
        std::string out;
        spelled.toUTF8String(out);
        std::replace(out.begin(), out.end(), '-', ' ');
        return out;
    }

    UErrorCode status_ = U_ZERO_ERROR;
    std::unique_ptr<icu::RuleBasedNumberFormat> format_;
};

TEST(NumberWordsAgreement, EveryValueUpToOneMillion) {
    const SpellOut spell_out;
    ASSERT_TRUE(spell_out.ready());
    int mismatches = 0;
    for (int64_t value = 0; value <= 1'000'000 && mismatches < 10; ++value) {
        const std::string expected = spell_out.words(value);
        const std::string actual = number_to_words(value);
        if (actual != expected) {
            ADD_FAILURE() << value << ": " << actual << " != " << expected;
            ++mismatches;
        }
    }
}

TEST(NumberWordsAgreement, RandomSixtyFourBitValues) {
    const SpellOut spell_out;
    ASSERT_TRUE(spell_out.ready());
    std::mt19937_64 random(20261214);
    int mismatches = 0;
    for (int i = 0; i < 10'000 && mismatches < 10; ++i) {
        // Every other value has a random bit length, so that each scale is reached as the largest.
        const unsigned shift = i % 2 == 0 ? 0 : static_cast<unsigned>(random() % 64);
        auto value = static_cast<int64_t>(random() >> shift);
        if (shift != 0 && random() % 2 == 0)
            value = -value;
        const std::string expected = spell_out.words(value);
        const std::string actual = number_to_words(value);
        if (actual != expected) {
            ADD_FAILURE() << value << ": " << actual << " != " << expected;
            ++mismatches;
        }
    }
}

} // namespace
} // namespace dictel::tn::en
