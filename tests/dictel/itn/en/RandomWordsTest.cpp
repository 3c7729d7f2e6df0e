/*
 * Feeds random word sequences to the spoken-to-written parsers and to both normalizers, and checks
 * the form of what comes back instead of its wording. A parser may answer nothing, but an answer
 * it does give must be non-empty, valid UTF-8; the normalizers' output is checked for every text.
 * One seeded generator makes the word, length and blank choices in turn, so each text depends on
 * all the draws before it.
 */
#include "itn/Normalize.hpp"
#include "itn/en/Cardinal.hpp"
#include "itn/en/Date.hpp"
#include "itn/en/Decimal.hpp"
#include "itn/en/Electronic.hpp"
#include "itn/en/Fraction.hpp"
#include "itn/en/Measure.hpp"
#include "itn/en/Money.hpp"
#include "itn/en/Ordinal.hpp"
#include "itn/en/Punctuation.hpp"
#include "itn/en/Telephone.hpp"
#include "itn/en/Time.hpp"
#include "itn/en/Whitelist.hpp"
#include "itn/en/Word.hpp"
#include "lib/Unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dictel::itn {
namespace en {
namespace {

// Words of every spoken-to-written parser's vocabulary, with letters whose lower case changes length
// and punctuation that the sentence driver splits off.
const std::vector<std::string> vocabulary = {
    "zero",     "o",          "oh",      "one",     "two",      "five",      "nine",       "eleven",  "twelve",
    "nineteen", "twenty",     "thirty",  "fifty",   "ninety",   "hundred",   "thousand",   "million", "billion",
    "trillion", "sextillion", "a",       "and",     "minus",    "negative",  "point",      "first",   "second",
    "fifth",    "twenty",     "half",    "quarter", "quarters", "thirds",    "hundredths", "dollar",  "dollars",
    "cent",     "cents",      "united",  "states",  "won",      "yen",       "yuan",       "kilo",    "watt",
    "hours",    "square",     "cubic",   "per",     "meters",   "feet",      "miles",      "hour",    "degrees",
    "celsius",  "c",          "percent", "march",   "May",      "the",       "of",         "b",       "ad",
    "eighties", "past",       "to",      "o'clock", "minutes",  "p",         "m",          "am",      "PM",
    "in",       "evening",    "g",       "t",       "est",      "İ",         "ẞ",          "Ω",       "",
    ",",        ".",          "(five)",  "don't",   "!?",       "1990–2000",
};

// No expected text is given, so a wrong but well-formed answer passes here; the wording is pinned
// by tables of cases, such as those for times and telephone numbers.
TEST(SpokenParsers, RandomWordSequencesAnswerOrGiveNothing) {
    // The fixed seed repeats the same texts on each run with the same standard library. Adding a
    // vocabulary word or another draw changes the texts that follow, so a failing text is best
    // copied into a case of its own.
    std::mt19937 random(65);
    // Both ends of the range can be drawn, hence size() - 1: size() itself would index past the
    // last word.
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> length(1, 8);
    for (int round = 0; round < 1000; ++round) {
        std::string text;
        // The length is drawn once, before the first word. A blank follows each word, so the text
        // always ends in one, and drawing the empty word leaves blanks side by side or a text of
        // blanks alone.
        for (int i = length(random); i > 0; --i)
            text += vocabulary[pick(random)] + (random() % 7 == 0 ? "  " : " ");
        const std::optional<std::string> answers[] = {
            money::parse(text),
            measure::parse(text),
            date::parse(text),
            time::parse(text),
            decimal::parse(text),
            fraction::parse(text),
            ordinal::parse(text),
            cardinal::parse_with_reading(text, cardinal::words_to_number),
            cardinal::parse_with_reading(text, cardinal::words_to_number_aviation),
            electronic::parse(text),
            telephone::parse(text),
            whitelist::parse(text),
            punctuation::parse(text),
            word::parse(text),
        };
        EXPECT_TRUE(unicode::is_valid_utf8(normalize_inner(text))) << text;
        // Over six rounds the two flags take all four combinations: round 0 gives false and true,
        // 1 true and false, 2 false and false, 3 true and true.
        EXPECT_TRUE(unicode::is_valid_utf8(normalize_sentence_inner(text, {16, round % 2 == 1, round % 3 == 0})))
            << text;
        for (const auto &answer : answers)
            if (answer) {
                // "No reading" is said by an empty optional, so an empty string would be an answer
                // that wipes out the words it was read from.
                EXPECT_FALSE(answer->empty()) << text;
                EXPECT_TRUE(unicode::is_valid_utf8(*answer)) << text;
            }
    }
}

} // namespace
} // namespace en
} // namespace dictel::itn
