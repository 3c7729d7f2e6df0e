#include "itn/Normalize.hpp"

#include "custom_rules/CustomRules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn {
namespace {

std::string sentence(std::string_view text, SentenceOptions options = {}) {
    return normalize_sentence_inner(text, options);
}

class SpokenDrivers : public ::testing::Test {
protected:
    void SetUp() override { custom_rules::clear_rules(); }
    void TearDown() override { custom_rules::clear_rules(); }
};

TEST_F(SpokenDrivers, GuardKeepsOnlyTheOrdinalFromALoneSecond) {
    const SentenceOptions guarded{16, false, true};
    for (const char *second : {"second", "Second", "SECOND", "sEcOnD"}) {
        const std::string text = std::string("wait a ") + second;
        EXPECT_EQ(sentence(text, guarded), text) << second;
        EXPECT_EQ(sentence(text), "wait a 2nd") << second;
    }
    EXPECT_EQ(sentence("the twenty second", guarded), "the 22nd");
    EXPECT_EQ(sentence("one second", guarded), "1 second"); // the guard holds for the one-word span only
}

TEST_F(SpokenDrivers, AviationReadingComesFirstAndReplacesThePlainOne) {
    const SentenceOptions aviation{16, true, false};
    EXPECT_EQ(sentence("flight one twenty one", aviation), "flight 121"); // before times
    EXPECT_EQ(sentence("flight one twenty one"), "flight 01:21");
    EXPECT_EQ(sentence("twenty twenty", aviation), "2020"); // the plain reading (40) is never tried
    EXPECT_EQ(sentence("twenty twenty"), "40");
    EXPECT_EQ(sentence("one hundred and twenty three", aviation), "123"); // no word limit
}

TEST_F(SpokenDrivers, PlainCardinalsSpanAtMostFourWords) {
    EXPECT_EQ(sentence("one hundred and twenty three"), "120 3");
    EXPECT_EQ(sentence("one two three four five"), "1234 5");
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
    struct Case {
        std::string text, want;
    };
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
    struct Case {
        std::string text, want;
    };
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
    struct Case {
        std::string text, want;
    };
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

} // namespace
} // namespace dictel::itn
