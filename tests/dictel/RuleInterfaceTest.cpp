/*
 * Exercises the C interface for normalizing text and keeping custom rules. Answers that are text
 * pass through taken, which turns the returned buffer into an optional string and releases it, so
 * a refusal compares as nullopt. The rules live in a store shared by the whole process, so the
 * fixture clears it before and after each test. The last test relies on that sharing: one thread
 * adds rules while four others normalize sentences with them.
 */
#include "dictel/dictel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using TextFunction = char *(*)(const char *);

// A function's answer as a value, its buffer released.
std::optional<std::string> taken(char *out) {
    // Null means the text was refused and there is no buffer to release. An empty answer is a
    // different case: it comes back as "" and its buffer is released.
    if (out == nullptr)
        return std::nullopt;
    // The copy has to be made before the release, since out must not be read afterwards.
    std::string copy(out);
    nemo_free_string(out);
    return copy;
}

// Gives the options function the one-argument shape of TextFunction so that it fits the table
// below. SentenceOptions checks that three zeros answer like nemo_normalize_sentence.
char *sentence_with_default_options(const char *text) {
    return nemo_normalize_sentence_with_options(text, 0, 0, 0);
}

// The name beside each pointer is printed when a check fails, as the loop alone would not tell
// which function it was.
const std::pair<const char *, TextFunction> text_functions[] = {
    {"nemo_normalize", nemo_normalize},
    {"nemo_normalize_sentence", nemo_normalize_sentence},
    {"nemo_normalize_sentence_with_options", sentence_with_default_options},
    {"nemo_tn_normalize", nemo_tn_normalize},
    {"nemo_tn_normalize_sentence", nemo_tn_normalize_sentence},
};

class RuleInterface : public ::testing::Test {
protected:
    // Rules left by an earlier test would change both the counts and the sentences here.
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

TEST_F(RuleInterface, RefusesNullAndInvalidText) {
    for (const auto &[name, function] : text_functions) {
        EXPECT_EQ(taken(function(nullptr)), std::nullopt) << name;
        // The byte FF never occurs in UTF-8, and one bad byte makes the function refuse the whole
        // text.
        EXPECT_EQ(taken(function("twenty \xFF one")), std::nullopt) << name;
        // C3 opens a two-byte character, but the text ends before its second byte.
        EXPECT_EQ(taken(function("caf\xC3")), std::nullopt) << name;
    }
    EXPECT_EQ(nemo_rule_count(), 0u);
    // A refused rule shows only in the count, which has to stay at zero after all four calls.
    nemo_add_rule(nullptr, "x");
    nemo_add_rule("x", nullptr);
    nemo_add_rule("a\xFF", "x");
    nemo_add_rule("x", "a\xFF");
    EXPECT_EQ(nemo_rule_count(), 0u);
    EXPECT_EQ(nemo_remove_rule(nullptr), 0);
    EXPECT_EQ(nemo_remove_rule("a\xFF"), 0);
}

TEST_F(RuleInterface, EachFunctionReachesItsEngine) {
    // The blanks around the text are dropped: " twenty one " gives "21", not " 21 ".
    EXPECT_EQ(taken(nemo_normalize(" twenty one ")), "21");
    EXPECT_EQ(taken(nemo_normalize_sentence("I paid five dollars, then left.")), "I paid $5, then left.");
    EXPECT_EQ(taken(nemo_tn_normalize("$5.50")), "five dollars fifty cents");
    EXPECT_EQ(taken(nemo_tn_normalize_sentence("I paid $5.50, then left.")),
              "I paid five dollars fifty cents, then left.");
}

TEST_F(RuleInterface, SentenceOptions) {
    for (const char *text : {"twenty one apples on march fifth", "flight seventeen fifty", "she came twenty second"})
        EXPECT_EQ(taken(nemo_normalize_sentence_with_options(text, 0, 0, 0)), taken(nemo_normalize_sentence(text)))
            << text;
    EXPECT_EQ(taken(nemo_normalize_sentence_with_options("twenty one", 0, 1, 0)), "20 1"); // one pretoken a span
    // A span of two pretokens lets "twenty one" be read as one number; with one pretoken, the
    // words become 20 and 1 separately.
    EXPECT_EQ(taken(nemo_normalize_sentence_with_options("twenty one", 0, 2, 0)), "21");
    EXPECT_EQ(taken(nemo_normalize_sentence_with_options("flight seventeen fifty", 7, 0, 0)), "flight 1750");
    EXPECT_EQ(taken(nemo_normalize_sentence_with_options("she came second", 0, 0, -1)), "she came second");
    EXPECT_EQ(taken(nemo_normalize_sentence("she came second")), "she came second"); // below ten: a word
    EXPECT_EQ(taken(nemo_normalize_sentence("wait a second")), "wait a second");     // the unit, guard or not
}

TEST_F(RuleInterface, BlankTextGivesEmptyTextFromTheSentenceFunctions) {
    EXPECT_EQ(taken(nemo_normalize_sentence(" \t\n ")), "");
    EXPECT_EQ(taken(nemo_normalize_sentence_with_options("   ", 0, 0, 0)), "");
    EXPECT_EQ(taken(nemo_tn_normalize_sentence("   ")), "");
    // The whole-text function also answers blank input with an empty string, not with null.
    EXPECT_EQ(taken(nemo_normalize("   ")), "");
}

TEST_F(RuleInterface, CustomRules) {
    nemo_add_rule("Hello World", "Hi!");
    // The key differs from the first only in case, so this replaces the rule: the count stays 1
    // and the second value is the one found.
    nemo_add_rule("HELLO WORLD", "Hello, world!");
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(taken(nemo_normalize(" hello world ")), "Hello, world!");
    EXPECT_EQ(taken(nemo_normalize_sentence("she said hello WORLD")), "she said Hello, world!");
    EXPECT_EQ(taken(nemo_tn_normalize("hello world")), "hello world"); // written-to-spoken never reads them
    // An empty key is a valid rule and is counted, unlike a null one.
    nemo_add_rule("", "(silence)");
    EXPECT_EQ(nemo_rule_count(), 2u);
    EXPECT_EQ(nemo_remove_rule("nothing like it"), 0);
    EXPECT_EQ(nemo_remove_rule("hello world"), 1);
    EXPECT_EQ(nemo_remove_rule("hello world"), 0);
    EXPECT_EQ(nemo_rule_count(), 1u);
    nemo_clear_rules();
    EXPECT_EQ(nemo_rule_count(), 0u);
    EXPECT_EQ(taken(nemo_normalize_sentence("hello world")), "hello world");
}

// Rules added on one thread are seen by sentence normalizations on others: a rule counted as added is
// in the store for every later lookup.
TEST_F(RuleInterface, RulesAddedOnOneThreadAreSeenByOthers) {
    constexpr int rules = 200;
    std::atomic<int> added{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Each reader runs until it has loaded the full count of 200, so it also checks the
            // last rule at least once.
            for (int seen = 0; seen < rules;) {
                seen = added.load();
                // Before the first rule is counted there is nothing to look up; seen - 1 would be
                // -1.
                if (seen == 0)
                    continue;
                // The newest rule known to be stored: when seen is 5, rules 0 to 4 are in, and
                // "say code word 4" must give "say W4".
                const std::string number = std::to_string(seen - 1);
                EXPECT_EQ(taken(nemo_normalize_sentence(("say code word " + number).c_str())), "say W" + number);
                // The writer may have added more rules since the load, so the count can be above
                // seen but not below it.
                EXPECT_GE(nemo_rule_count(), static_cast<uint32_t>(seen));
            }
        });
    for (int i = 0; i < rules; ++i) {
        nemo_add_rule(("Code Word " + std::to_string(i)).c_str(), ("W" + std::to_string(i)).c_str());
        // Counted only after the add has returned. In the other order a reader could ask for a
        // rule that is not stored yet.
        ++added;
    }
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(nemo_rule_count(), static_cast<uint32_t>(rules));
}

} // namespace
