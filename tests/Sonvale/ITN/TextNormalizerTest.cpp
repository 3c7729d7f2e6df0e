/*
 * Drives the text normalizer through masking, sentence and whole-string normalization, the
 * written-to-spoken direction, recognition results and custom rules. Masking swaps a word such as
 * "dot" for a private-use character where it is used as an ordinary word, so the library cannot
 * turn it into a mark; the restore list then brings back the original spelling. The normalizer
 * under test is one shared object, and its rules are also seen by separately created instances.
 * Rules are therefore cleared around each test, since one left behind would change the results of
 * the next.
 */
#include "Sonvale/ITN/TextNormalizer.hpp"

#include "Sonvale/ASR/Parakeet/ASRResult.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sonvale {
namespace {

using namespace std::string_literals;

// Placeholders as strings, for spelling the expected masked text. The restore lists name the same
// characters as char32_t values, so U_E000 here pairs with 0xE000 there.
const std::string U_E000 = "\uE000";
const std::string U_E001 = "\uE001";
const std::string U_E002 = "\uE002";

class TextNormalizerTest : public ::testing::Test {
protected:
    // The shared normalizer outlives the fixture. Clearing before the test guards against rules
    // left by other code in the process, and clearing afterwards keeps this test's rules from
    // leaking out.
    void SetUp() override { normalizer.clearRules(); }
    void TearDown() override { normalizer.clearRules(); }

    TextNormalizer &normalizer = TextNormalizer::shared();
};

TEST_F(TextNormalizerTest, Masking) {
    struct Case {
        std::string text, masked;
        std::vector<std::pair<char32_t, std::string>> restore;
    };
    // Placeholders are handed out in reading order: in the dash and pipe case "dash" takes U+E000
    // and "pipe" U+E001. The restore list keeps the word as typed, so "DOT" comes back in
    // capitals. Extra blanks collapse only where something was masked, as the untouched double
    // blank in "no such words  here" shows.
    const std::vector<Case> cases = {
        {"the Dot was red", "the " + U_E000 + " was red", {{0xE000, "Dot"}}},
        {"dot", "dot", {}}, // a single piece is never hidden
        {"the  DOT", "the " + U_E000, {{0xE000, "DOT"}}},
        {"  the   dash and  the   pipe ",
         "the " + U_E000 + " and the " + U_E001,
         {{0xE000, "dash"}, {0xE001, "pipe"}}}, // pieces joined by single blanks
        {"example dot com", "example dot com", {}},
        {"no such words  here", "no such words  here", {}}, // unchanged, blanks and all
        // Placeholders pass over characters the text already holds.
        {U_E000 + " the dot " + U_E001 + " the period",
         U_E000 + " the " + U_E002 + " " + U_E001 + " the \uE003",
         {{0xE002, "dot"}, {0xE003, "period"}}},
        // Each piece is classed where it stands: "dotted" holds "dot" earlier in the text.
        {"dotted five dot the dot", "dotted five dot the " + U_E000, {{0xE000, "dot"}}},
    };
    for (const Case &c : cases) {
        // The restore lists are compared as vectors, so the order of the pairs matters as well as
        // their content.
        const auto masking = TextNormalizer::maskAmbiguousWords(c.text);
        EXPECT_EQ(masking.text, c.masked) << c.text;
        EXPECT_EQ(masking.restore, c.restore) << c.text;
    }
}

TEST_F(TextNormalizerTest, SentenceNormalizationHidesOrdinaryWordsOnly) {
    struct Case {
        std::string text, want;
    };
    // The first row takes the full path: "the Dot is twenty one" is masked to "the", U+E000, "is
    // twenty one", the number becomes 21, and "Dot" returns with its capital. The last row holds
    // U+E000 already, so the masked word must take another placeholder or restoring would replace
    // the user's character too.
    const Case cases[] = {
        {"the Dot is twenty one", "the Dot is 21"},
        {"dot", "."},
        {"five percent", "5 %"},
        {"add a dash of salt", "add a dash of salt"},
        {"example dot com", "example.com"},
        {"I paid five dollars, then left.", "I paid $5, then left."},
        {"keep \uE000 and the dot", "keep \uE000 and the dot"}, // the user's own private-use character stays
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normalizer.normalizeSentence(c.text), c.want) << c.text;
        // A limit of 0 has to behave exactly like leaving the argument out.
        EXPECT_EQ(normalizer.normalizeSentence(c.text, 0), c.want) << c.text;
    }
    // The second argument bounds how many words are read as one expression. With 1, "twenty" and
    // "one" are converted separately to "20 1"; with 2 they combine to 21.
    EXPECT_EQ(normalizer.normalizeSentence("twenty one", 1), "20 1");
    EXPECT_EQ(normalizer.normalizeSentence("twenty one", 2), "21");
}

// Each of the nine words kept where the tagger calls it a word, and written as its mark where it is a
// dictated symbol.
TEST_F(TextNormalizerTest, AmbiguousWordsAsWordsAndAsMarks) {
    struct Case {
        std::string text, want;
    };
    // Rows come in pairs, the ordinary use first and the dictated mark second. The neighbouring
    // words decide: "the pipe burst" stays as it is, while "grep pipe sort" gets a bar.
    const Case cases[] = {
        {"the period ended", "the period ended"},
        {"hello period", "hello ."},
        {"add a dash of salt", "add a dash of salt"},
        {"two dash three", "2 - 3"},
        {"my colon hurts", "my colon hurts"},
        {"dear sir colon", "dear sir :"},
        {"the pipe burst", "the pipe burst"},
        {"grep pipe sort", "grep | sort"},
        {"we want to slash prices", "we want to slash prices"},
        {"and slash or", "and / or"},
        {"a red dot appeared", "a red dot appeared"},
        {"example dot com", "example.com"},
        {"it is a plus", "it is a plus"},
        {"three plus four", "3 + 4"},
        {"they hash it out", "they hash it out"},
        {"hash tag", "# tag"},
        {"what percent of them", "what percent of them"},
        {"five percent", "5 %"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalizer.normalizeSentence(c.text), c.want) << c.text;
}

TEST_F(TextNormalizerTest, InputBackWhenTheLibraryAnswersNothing) {
    // The byte 0xFF cannot occur in valid UTF-8. The blank after it matters to the compiler as
    // well: a hex escape runs on over hex digits, so "\xFFdot" would take in the d.
    const std::string invalid = "twenty one \xFF dot";
    EXPECT_EQ(normalizer.normalize(invalid), invalid);
    EXPECT_EQ(normalizer.normalizeSentence(invalid), invalid);
    // The variant with a word limit needs its own check that the masked text does not come back in
    // place of the input.
    EXPECT_EQ(normalizer.normalizeSentence(invalid, 4), invalid);
    EXPECT_EQ(normalizer.tnNormalize(invalid), invalid);
    EXPECT_EQ(normalizer.tnNormalizeSentence(invalid), invalid);
    // A rule whose spoken form is not valid text is dropped without an exception, so the count
    // stays 0 and there is nothing to remove.
    normalizer.addRule(invalid, "x");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule(invalid));
}

TEST_F(TextNormalizerTest, TextAfterANulCharacterNeverReachesTheLibrary) {
    // The s suffix keeps the characters behind the NUL in the std::string; a plain literal would
    // be cut there before the normalizer saw it. The expected "21" shows that the tail is dropped,
    // neither converted nor put back.
    const std::string text = "twenty one\0 dollars and the dot"s;
    EXPECT_EQ(normalizer.normalizeSentence(text), "21");
    EXPECT_EQ(normalizer.normalize(text), "21");
    // What is left before the NUL is "$5", so no cents are spoken.
    EXPECT_EQ(normalizer.tnNormalize("$5\0.50"s), "five dollars");
}

TEST_F(TextNormalizerTest, WholeStringAndWrittenToSpoken) {
    // Whole-string normalization reads the input as a single expression, and blanks around it do
    // not stop "twenty one" from being recognized.
    EXPECT_EQ(normalizer.normalize("dot"), ".");
    EXPECT_EQ(normalizer.normalize(" twenty one "), "21");
    EXPECT_EQ(normalizer.tnNormalize("$5.50"), "five dollars fifty cents");
    EXPECT_EQ(normalizer.tnNormalizeSentence("It costs $5.50."), "It costs five dollars fifty cents.");
    EXPECT_TRUE(normalizer.isNativeAvailable());
    EXPECT_TRUE(normalizer.isTnAvailable());
    // The exact version string is pinned, so moving to another release of the library means
    // changing this line too.
    EXPECT_EQ(normalizer.version(), "0.3.0");
}

TEST_F(TextNormalizerTest, RecognitionResults) {
    ASRResult result;
    result.text = "hello world";
    result.confidence = 0.75f;
    result.duration = 2.5;
    result.processingTime = 0.25;
    result.tokenTimings = std::vector<TokenTiming>{{"hello", 7, 0.0, 0.5, 0.9f}};
    result.performanceMetrics = ASRPerformanceMetrics{};
    result.ctcDetectedTerms = std::vector<std::string>{"hello"};
    result.ctcAppliedTerms = std::vector<std::string>{};
    // When normalizing leaves the text as it was, the result comes back equal in each field,
    // performance metrics included.
    EXPECT_EQ(normalizer.normalize(result), result);

    result.text = "I saw the dot at twenty one";
    ASRResult expected = result;
    expected.text = "I saw the dot at 21";
    // Once the text changes, the metrics are dropped, while confidence, durations, token timings
    // and both term lists carry over from the input.
    expected.performanceMetrics.reset();
    EXPECT_EQ(normalizer.normalize(result), expected);
}

TEST_F(TextNormalizerTest, Rules) {
    normalizer.addRule("Hello World", "Hi!");
    // Spoken forms are matched without regard to case, so this replaces the rule above instead of
    // adding a second one. The count of 1 and the later "Hello, world!" both depend on that.
    normalizer.addRule("hello world", "Hello, world!");
    EXPECT_EQ(normalizer.ruleCount(), 1);
    EXPECT_EQ(normalizer.normalizeSentence("she said HELLO world"), "she said Hello, world!");
    EXPECT_FALSE(normalizer.removeRule("goodbye"));
    EXPECT_TRUE(normalizer.removeRule("HELLO WORLD"));
    EXPECT_EQ(normalizer.ruleCount(), 0);
    // Two rules are added so that clearing is shown to empty the store and not just drop one
    // entry.
    normalizer.addRule("a", "1");
    normalizer.addRule("b", "2");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
}

// Rules added on one thread are seen by sentence normalizations running on others.
TEST_F(TextNormalizerTest, RulesAddedOnOneThreadReachOthers) {
    constexpr int rules = 200;
    // Counts rules whose addRule call has returned. A reader that loads n may therefore rely on
    // rules 0 to n - 1 being in the store.
    std::atomic<int> added{0};
    // Set by whichever reader first checks the last rule; it ends the loops of all four.
    std::atomic<bool> sawLastRule{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!sawLastRule) {
                const int seen = added.load();
                // Before the first rule there is nothing to look up, and seen - 1 would give -1.
                if (seen == 0)
                    continue;
                // Asks for the newest rule known to be stored: with seen at 5 the phrase is "code
                // word 4" and the answer "W4". The normalizer created for each check shows that
                // rules live outside any one instance.
                const std::string spoken = "code word " + std::to_string(seen - 1);
                // Every rule counted as added is already in the store.
                EXPECT_EQ(TextNormalizer().normalizeSentence("say " + spoken), "say W" + std::to_string(seen - 1));
                if (seen == rules)
                    sawLastRule = true;
            }
        });
    for (int i = 0; i < rules; ++i) {
        normalizer.addRule("Code Word " + std::to_string(i), "W" + std::to_string(i));
        // Must follow addRule. Counting first would let a reader ask for a rule that is not stored
        // yet.
        ++added;
    }
    // Joining ends the readers before the final count, and before the atomics they hold by
    // reference go out of scope.
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(normalizer.ruleCount(), rules);
}

} // namespace
} // namespace sonvale
