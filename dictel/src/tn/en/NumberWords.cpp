#include "tn/en/NumberWords.hpp"

#include "tn/en/Text.hpp"

#include <array>

namespace dictel::tn::en {

namespace {

constexpr std::array<std::string_view, 20> ones_words = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// Indexed by the tens digit; 0 and 1 have no word of their own.
constexpr std::array<std::string_view, 10> tens_words = {"",      "",      "twenty",  "thirty", "forty",
                                                         "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    uint64_t value;
    std::string_view word;
};

constexpr uint64_t quintillion = 1'000'000'000'000'000'000ULL;

// Largest first; nothing above quintillion and no hundred, which the group words carry.
constexpr std::array<Scale, 6> scales = {{{quintillion, "quintillion"},
                                          {1'000'000'000'000'000ULL, "quadrillion"},
                                          {1'000'000'000'000ULL, "trillion"},
                                          {1'000'000'000ULL, "billion"},
                                          {1'000'000ULL, "million"},
                                          {1'000ULL, "thousand"}}};

// The group words of the quintillion count: counts up to 1999 keep the group rule ("fifteen hundred"),
// larger ones are whole numbers of their own.
std::string quintillion_count_words(uint128 count);

// The scaled groups of m (all but the last group below one thousand), appended to out; returns the rest.
uint64_t append_scaled_groups(std::string &out, uint128 m) {
    for (const Scale &scale : scales) {
        if (m < scale.value)
            continue;
        const uint128 count = m / scale.value;
        m %= scale.value;
        text::append_word(out, scale.value == quintillion ? quintillion_count_words(count)
                                                          : chunk_to_words(static_cast<uint32_t>(count)));
        text::append_word(out, scale.word);
    }
    return static_cast<uint64_t>(m);
}

// Whole-number words of a non-zero value without "and".
std::string plain_words(uint128 m) {
    std::string out;
    const uint64_t rest = append_scaled_groups(out, m);
    text::append_word(out, chunk_to_words(static_cast<uint32_t>(rest)));
    return out;
}

std::string quintillion_count_words(uint128 count) {
    if (count < 2000)
        return chunk_to_words(static_cast<uint32_t>(count));
    return plain_words(count);
}

} // namespace

std::string spell_digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (text::is_digit(c))
            text::append_word(out, ones_words[static_cast<std::size_t>(c - '0')]);
    return out;
}

std::string chunk_to_words(uint32_t n) {
    if (n >= 2000)
        return plain_words(n);
    std::string out;
    if (n >= 100) {
        text::append_word(out, ones_words[n / 100]);
        text::append_word(out, "hundred");
    }
    const uint32_t rest = n % 100;
    if (rest >= 20) {
        text::append_word(out, tens_words[rest / 10]);
        if (rest % 10 != 0)
            text::append_word(out, ones_words[rest % 10]);
    } else if (rest != 0) {
        text::append_word(out, ones_words[rest]);
    }
    return out;
}

std::string number_to_words(int64_t n) {
    if (n == 0)
        return "zero";
    // The magnitude in unsigned arithmetic, so that the smallest value is spelled like any other.
    const uint64_t magnitude = n < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const std::string words = plain_words(magnitude);
    return n < 0 ? "minus " + words : words;
}

std::string number_to_words_and(uint128 n) {
    if (n == 0)
        return "zero";
    std::string out;
    const uint64_t rest = append_scaled_groups(out, n);
    if (rest >= 100 && rest % 100 != 0) {
        text::append_word(out, ones_words[rest / 100]);
        text::append_word(out, "hundred and");
        text::append_word(out, chunk_to_words(static_cast<uint32_t>(rest % 100)));
    } else if (rest >= 100) {
        text::append_word(out, ones_words[rest / 100]);
        text::append_word(out, "hundred");
    } else {
        text::append_word(out, chunk_to_words(static_cast<uint32_t>(rest)));
    }
    return out;
}

} // namespace dictel::tn::en
