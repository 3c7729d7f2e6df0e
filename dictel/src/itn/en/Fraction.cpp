#include "itn/en/Fraction.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace dictel::itn::en::fraction {

namespace {

struct Denominator {
    int64_t value = 0;
    bool plural = false;
};

struct Entry {
    std::string_view word;
    int64_t value;
    bool plural_only;
};

// Looked up after one final "s" is removed from the last word.
constexpr std::array<Entry, 29> ordinal_denominators = {{
    {"third", 3, false},
    {"fourth", 4, false},
    {"fifth", 5, false},
    {"sixth", 6, false},
    {"seventh", 7, false},
    {"eighth", 8, false},
    {"ninth", 9, false},
    {"tenth", 10, false},
    {"eleventh", 11, false},
    {"twelfth", 12, false},
    {"thirteenth", 13, false},
    {"fourteenth", 14, false},
    {"fifteenth", 15, false},
    {"sixteenth", 16, false},
    {"seventeenth", 17, false},
    {"eighteenth", 18, false},
    {"nineteenth", 19, false},
    {"twentieth", 20, false},
    {"thirtieth", 30, false},
    {"fortieth", 40, false},
    {"fiftieth", 50, false},
    {"sixtieth", 60, false},
    {"seventieth", 70, false},
    {"eightieth", 80, false},
    {"ninetieth", 90, false},
    {"hundredth", 100, true},
    {"thousandth", 1000, true},
    {"millionth", 1000000, true},
    {"billionth", 1000000000, true},
}};

std::optional<Denominator> denominator_of(std::string_view word) {
    if (word == "half")
        return Denominator{2, false};
    if (word == "halves")
        return Denominator{2, true};
    if (word == "quarter")
        return Denominator{4, false};
    if (word == "quarters")
        return Denominator{4, true};
    const bool plural = ends_with(word, "s");
    if (plural)
        word.remove_suffix(1);
    for (const Entry &entry : ordinal_denominators)
        if (entry.word == word) {
            if (entry.plural_only && !plural)
                return std::nullopt;
            return Denominator{entry.value, plural};
        }
    return std::nullopt;
}

// A numerator of 1 takes either number form, a larger one only the plural.
bool fits(Int128 numerator, const Denominator &denominator) {
    return numerator == 1 || (numerator > 1 && denominator.plural);
}

struct MixedNumber {
    Int128 whole = 0;
    Int128 part = 0;
};

// "one and a" before "half": the whole number before the last "and" and a numerator after it ("a"
// counting as one) below the denominator, in the number form that numerator takes ("and a half",
// "and three quarters"). Nothing when the words do not read that way, so "one hundred and one
// quarters" stays 101/4.
std::optional<MixedNumber> mixed_number(const std::vector<std::string> &numerator_words,
                                        const Denominator &denominator) {
    const auto last_and = std::find(numerator_words.rbegin(), numerator_words.rend(), "and");
    if (last_and == numerator_words.rend())
        return std::nullopt;
    const auto split = static_cast<std::size_t>(numerator_words.rend() - last_and) - 1;
    if (split == 0 || split + 1 == numerator_words.size())
        return std::nullopt;
    const auto whole = cardinal::one_number_value(join_words(numerator_words, 0, split));
    const std::string part_words = join_words(numerator_words, split + 1, numerator_words.size());
    const auto part = part_words == "a" ? std::optional<Int128>(1) : cardinal::one_number_value(part_words);
    if (!whole || *whole < 1 || !part || *part < 1 || *part >= denominator.value)
        return std::nullopt;
    if ((*part == 1) == denominator.plural)
        return std::nullopt;
    return MixedNumber{*whole, *part};
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lower_case(text);
    if (is_ascii(lower) && !denominator_of(last_ascii_word(lower))) // before splitting the rest
        return std::nullopt;
    std::vector<std::string> words = split_words(lower);
    if (words.size() < 2)
        return std::nullopt;
    const auto denominator = denominator_of(words.back());
    if (!denominator)
        return std::nullopt;
    words.pop_back();
    if (const auto mixed = mixed_number(words, *denominator))
        return to_decimal(mixed->whole) + " " + to_decimal(mixed->part) + "/" + std::to_string(denominator->value);
    const auto numerator = cardinal::one_number_value(join_words(words));
    if (!numerator || !fits(*numerator, *denominator))
        return std::nullopt;
    return to_decimal(*numerator) + "/" + std::to_string(denominator->value);
}

} // namespace dictel::itn::en::fraction
