#include "itn/Normalize.hpp"

#include "custom_rules/CustomRules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dictel::itn {
namespace {

std::string sentence(std::string_view text, SentenceOptions options = {}) {
    return normalize_sentence_inner(text, options);
}

struct Case {
    std::string text, want;
};

class SpokenDrivers : public ::testing::Test {
protected:
    void SetUp() override { custom_rules::clear_rules(); }
    void TearDown() override { custom_rules::clear_rules(); }
};

TEST_F(SpokenDrivers, GuardKeepsOnlyTheOrdinalFromALoneSecond) {
    const SentenceOptions guarded{16, false, true};
    for (const char *second : {"second", "Second", "SECOND", "sEcOnD"}) {
        const std::string text = std::string("she came ") + second;
        EXPECT_EQ(sentence(text, guarded), text) << second;
        EXPECT_EQ(sentence(text), "she came 2nd") << second;
    }
    EXPECT_EQ(sentence("the twenty second", guarded), "the 22nd");
    EXPECT_EQ(sentence("one second", guarded), "1 second"); // the guard holds for the one-word span only
}

TEST_F(SpokenDrivers, AviationReadingComesFirstAndReplacesThePlainOne) {
    const SentenceOptions aviation{16, true, false};
    EXPECT_EQ(sentence("flight one twenty one", aviation), "flight 121"); // before times
    EXPECT_EQ(sentence("flight one twenty one"), "flight 01:21");
    EXPECT_EQ(sentence("twenty twenty", aviation), "2020");               // the plain reading (40) is never tried
    EXPECT_EQ(sentence("twenty twenty"), "20 20");                        // two numbers side by side are not added up
    EXPECT_EQ(sentence("one hundred and twenty three", aviation), "123"); // no word limit
}

TEST_F(SpokenDrivers, NumberPhrasesAreWrittenWholeWhateverTheirLength) {
    EXPECT_EQ(sentence("one hundred and twenty three"), "123");
    EXPECT_EQ(sentence("one two three four five"), "12345");
    EXPECT_EQ(sentence("one hundred twenty three million four hundred fifty six thousand seven hundred eighty nine"),
              "123456789");
    EXPECT_EQ(sentence("one two three four five", {16, true, false}), "12345");
}

TEST_F(SpokenDrivers, AnswersEqualToTheSpanPassThrough) {
    EXPECT_EQ(sentence("zero apples"), "zero apples");
    EXPECT_EQ(sentence("Zero"), "Zero");
    EXPECT_EQ(normalize_inner("zero"), "zero");
    // An answer equal to its span leaves the shorter spans to the other parsers.
    custom_rules::add_rule("twenty one", "twenty one");
    EXPECT_EQ(sentence("twenty one"), "20 1");
    EXPECT_EQ(normalize_inner("twenty one"), "twenty one");
}

TEST_F(SpokenDrivers, MaximumSpanBelowOneActsAsOne) {
    EXPECT_EQ(sentence("twenty one", {0, false, false}), "20 1");
    EXPECT_EQ(sentence("twenty one", {1, false, false}), "20 1");
    EXPECT_EQ(sentence("twenty one", {2, false, false}), "21");
}

TEST_F(SpokenDrivers, BlankTextGivesEmptyText) {
    EXPECT_EQ(sentence(""), "");
    EXPECT_EQ(sentence(" \t\n\u00a0"), "");
    EXPECT_EQ(normalize_inner(" \t "), "");
    custom_rules::add_rule("", "(silence)");
    EXPECT_EQ(normalize_inner(" \t "), "(silence)"); // the empty text is offered to the parsers
}

TEST_F(SpokenDrivers, CustomRulesWinOverEveryParser) {
    custom_rules::add_rule("Twenty One", "XXI");
    custom_rules::add_rule("question mark", "(?)");
    EXPECT_EQ(sentence("TWENTY ONE pilots"), "XXI pilots");
    EXPECT_EQ(normalize_inner(" twenty one "), "XXI");
    EXPECT_EQ(sentence("really question mark"), "really (?)");
    custom_rules::add_rule("doctor who", "Doctor Who"); // the whitelist would write "dr. who"
    EXPECT_EQ(sentence("doctor who"), "Doctor Who");
    EXPECT_EQ(sentence("watch doctor who"), "watch Doctor Who"); // the whitelist takes only its own phrase
    EXPECT_EQ(normalize_inner("doctor who"), "Doctor Who");
    custom_rules::add_rule("hello", "hello");
    EXPECT_EQ(sentence("hello Hello"), "hello hello");
    EXPECT_EQ(normalize_inner("Hello"), "hello");
}

TEST_F(SpokenDrivers, SentencesWithPunctuation) {
    const Case cases[] = {
        {"I paid five dollars and fifty cents, then left.", "I paid $5.50, then left."},
        {"  twenty   one\tapples\n", "21 apples"},
        {"We met on march fifth (a Tuesday).", "We met on march 5 (a Tuesday)."},
        {"(twenty one)", "(21)"},
        {"\"twenty one,\" she said", "\"21,\" she said"},
        {"don't say twenty one!", "don't say 21!"},
        {"Wow!twenty one", "Wow! 21"}, // a digit after a split-off "!" gets a blank
        {"hello comma how are you question mark", "hello , how are you ?"},
        {"is it the twenty first?", "is it the 21st?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, WholeStringDriverOrder) {
    const Case cases[] = {
        {"  b five ", "b5"},                               // word before time and date
        {"five five five one two three four", "555-1234"}, // telephone, whole string only
        {"five five five one two three four five six seven", "555-123-4567"},
        {"seventeen fifty", "1750"}, // date before cardinal
        {"ten to five", "04:50"},
        {"one hundred and twenty three", "123"}, // no word limit
        {"one point five", "1.5"},
        {"three quarters", "3/4"},
        {"question mark", "?"},
        {"hello world", "hello world"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalize_inner(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, MixedDictation) {
    const Case cases[] = {
        {"i paid five dollars and fifty cents for two books", "i paid $5.50 for 2 books"},
        {"we met on march fifth twenty twenty four at ten thirty a m", "we met on march 5 2024 at 10:30 a.m."},
        {"john at example dot com is my address", "john@example.com is my address"},
        {"hello comma how are you question mark", "hello , how are you ?"},
        {"the meeting is at five p m", "the meeting is at 05:00 p.m."},
        // The whitelist takes only its phrase: the words after it are read on their own.
        {"doctor smith ran twenty kilometers", "dr. smith ran 20 km"},
        {"she ran twenty kilometers", "she ran 20 km"},
        {"she came first", "she came 1st"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, AnHourAndItsMinutesAfterATimeCueAreATimeForEveryHour) {
    const char *const hours[] = {"one",   "two",   "three", "four", "five",   "six",
                                 "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
    for (int hour = 1; hour <= 12; ++hour) {
        const std::string spoken = hours[hour - 1];
        const std::string hh = (hour < 10 ? "0" : "") + std::to_string(hour);
        EXPECT_EQ(sentence("see you at " + spoken + " thirty"), "see you at " + hh + ":30") << spoken;
        EXPECT_EQ(sentence("by " + spoken + " forty five"), "by " + hh + ":45") << spoken;
        EXPECT_EQ(sentence("this morning " + spoken + " fifteen"), "this morning " + hh + ":15") << spoken;
    }
    const Case cases[] = {
        {"from ten thirty to eleven fifteen", "from 10:30 to 11:15"}, // "to" after a time
        {"between ten thirty and twelve", "between 10:30 and 12"},
        {"from nine to eleven thirty", "from 9 to 11:30"}, // a range of the clock from its first hour
        {"from nine to eleven", "from 9 to 11"},
        {"at five to nine", "at 08:55"},
        {"around twenty to ten", "around 09:40"},
        {"from ten to twelve", "from 10 to 12"},   // a range, not ten minutes to twelve
        {"pages ten to twenty", "pages 10 to 20"}, // no cue: no clock
        {"ten to five", "10 to 5"},
        {"ten minutes to five", "04:50"}, // minutes or a period make it a time anywhere
        {"ten to five p m", "04:50 p.m."},
        {"ten thirty", "10 30"},          // no cue: two numbers
        {"ten thirty a m", "10:30 a.m."}, // a period makes it a time
        {"two thirty", "02:30"},
        {"at five", "at 5"}, // a lone hour needs a period
        {"at twenty one", "at 21"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, TwoPairsAfterAYearCueAreAYear) {
    const Case cases[] = {
        {"in twenty twenty", "in 2020"},
        {"since twenty ten", "since 2010"},
        {"until twenty oh five", "until 2005"},
        {"in march twenty twenty", "in march 2020"},
        {"in twenty twenty five", "in 2025"},
        {"in nineteen ninety nine", "in 1999"},
        {"in twenty five", "in 25"},              // one pair is a count
        {"we had twenty twenty", "we had 20 20"}, // no cue: two numbers
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, OneAndSecondStayWordsWhereTheyAreWords) {
    const Case cases[] = {
        {"no one came", "no one came"},       {"the one", "the one"},
        {"a one off", "a one off"},           {"one of them", "one of them"},
        {"this one works", "this one works"}, {"in a second", "in a second"},
        {"ten per second", "10 per second"},  {"one more", "1 more"},
        {"the one hundred", "the 100"},       {"she was second", "she was 2nd"},
        {"a hundred people", "100 people"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
        EXPECT_EQ(sentence(c.text, {16, false, true}), c.want == "she was 2nd" ? c.text : c.want) << c.text;
    }
}

TEST_F(SpokenDrivers, AnEMailAddressStartsAtItsFirstNamePart) {
    EXPECT_EQ(sentence("email me at john dot doe at example dot org thanks"),
              "email me at john.doe@example.org thanks");
    EXPECT_EQ(sentence("write at anna at example dot com"), "write at anna@example.com");
    EXPECT_EQ(sentence("mail me at example dot com"), "mail me@example.com"); // one "at": the address's own
}

TEST_F(SpokenDrivers, DigitWordsAreOneDigitStringOrATelephoneNumber) {
    EXPECT_EQ(sentence("code one two three four five six"), "code 123456");
    EXPECT_EQ(sentence("call one eight hundred five five five one two one two"), "call 1 800-555-1212");
    EXPECT_EQ(sentence("call eight hundred five five five one two one two"), "call 800-555-1212");
    EXPECT_EQ(sentence("pin one two three four"), "pin 1234");
    EXPECT_EQ(sentence("eight hundred people"), "800 people");
}

TEST_F(SpokenDrivers, NoSpanIsLongerThanTheDriversBoundWhateverTheCallerAsks) {
    auto words = [](std::size_t count) {
        std::string text = "word";
        for (std::size_t i = 1; i < count; ++i)
            text += " word";
        return text;
    };
    custom_rules::add_rule(words(longest_span), "A");
    custom_rules::add_rule(words(longest_span + 1), "B");
    EXPECT_EQ(sentence(words(longest_span + 1), {1000, false, false}), "A word");
    EXPECT_EQ(sentence(words(longest_span + 1), {UINT32_MAX, false, false}), "A word");
    EXPECT_EQ(normalize_inner(words(longest_span + 1)), "B"); // the whole-string driver has no spans
}

std::vector<std::string> blank_separated(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A sentence of ordinary words and spoken numbers of every kind the driver reads, with the words that
// call for a time, a year or a word reading of "one" among them.
std::string random_sentence(std::mt19937 &random, std::vector<std::string> &ordinary) {
    static const std::vector<std::string> words = {"we",   "shipped", "apples", "meeting", "report", "blue",
                                                   "team", "notes",   "later",  "at",      "from",   "since",
                                                   "by",   "the",     "no",     "of",      "pages",  "a"};
    static const std::vector<std::string> numbers = {"one",
                                                     "second",
                                                     "twenty one",
                                                     "one hundred and five",
                                                     "ten thirty",
                                                     "twenty twenty",
                                                     "nineteen ninety nine",
                                                     "one two three four",
                                                     "one million two hundred thousand",
                                                     "five to nine",
                                                     "half past five",
                                                     "three billion four hundred million",
                                                     "eleven fifteen",
                                                     "oh seven",
                                                     "twelve",
                                                     "a hundred",
                                                     "two thousand and five",
                                                     "five five five one two three four"};
    std::string sentence;
    const int length = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < length; ++i) {
        std::string piece;
        if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
            piece = numbers[std::uniform_int_distribution<std::size_t>(0, numbers.size() - 1)(random)];
        } else {
            piece = words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
            ordinary.push_back(piece);
        }
        sentence += (sentence.empty() ? "" : " ") + piece;
    }
    return sentence;
}

// Every word that is not a number word comes out, as a word of its own and in its order, whatever the
// numbers around it and the longest span asked for.
TEST_F(SpokenDrivers, EveryOrdinaryWordSurvivesInItsOrder) {
    std::mt19937 random(131);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> ordinary;
        const std::string text = random_sentence(random, ordinary);
        const SentenceOptions options{round % 2 == 0 ? 16u : 1000u, false, round % 3 == 0};
        const std::vector<std::string> written = blank_separated(sentence(text, options));
        std::size_t found = 0;
        for (const std::string &word : written)
            if (found < ordinary.size() && word == ordinary[found])
                ++found;
        if (found < ordinary.size())
            ADD_FAILURE() << "lost the " << found + 1 << "th word, \"" << ordinary[found] << "\", of: " << text
                          << "\n  written: " << sentence(text, options);
    }
}

} // namespace
} // namespace dictel::itn
