/*
 * Tests the store of custom rules without the normalizer around it. Keys are lower-cased when
 * added, removed and looked up, but only looked-up text is trimmed, and several cases turn on that
 * difference. The store is shared by the process, so the fixture empties it around each test. The
 * last test lets writers, removers and readers work on the same few keys at once.
 */
#include "custom_rules/CustomRules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace dictel::custom_rules {
namespace {

class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { clear_rules(); }
    void TearDown() override { clear_rules(); }
};

TEST_F(CustomRules, LookupIgnoresCaseAndSurroundingBlanks) {
    add_rule("Hello World", "Hi, World!");
    EXPECT_EQ(parse("  hello world \t"), "Hi, World!");
    EXPECT_EQ(parse("HELLO WORLD"), "Hi, World!");
    EXPECT_EQ(parse("hello  world"), std::nullopt); // blanks inside count
    EXPECT_EQ(parse("hello"), std::nullopt);        // whole texts only
}

TEST_F(CustomRules, SameKeyInOtherCaseReplacesTheRule) {
    add_rule("gee pee you", "GPU");
    add_rule("GEE PEE YOU", "gpu");
    EXPECT_EQ(rule_count(), 1u);
    EXPECT_EQ(parse("gee pee you"), "gpu");
}

TEST_F(CustomRules, StoredBlanksAreKept) {
    add_rule(" hello", "x");
    add_rule("hello  world", "y");
    // The text is trimmed to "hello", which is not the stored key " hello". Such a rule is counted
    // but this lookup cannot reach it.
    EXPECT_EQ(parse(" hello"), std::nullopt); // looked-up texts are trimmed
    EXPECT_EQ(parse("hello world"), std::nullopt);
    // Removal does not trim: the blank is part of the key, so only " HELLO" below finds the rule.
    EXPECT_FALSE(remove_rule("hello"));
    EXPECT_EQ(rule_count(), 2u);
    EXPECT_TRUE(remove_rule(" HELLO"));
    EXPECT_EQ(rule_count(), 1u);
}

TEST_F(CustomRules, RemovingIgnoresCase) {
    add_rule("alpha", "a");
    EXPECT_FALSE(remove_rule("beta"));
    EXPECT_EQ(rule_count(), 1u);
    EXPECT_TRUE(remove_rule("ALPHA"));
    EXPECT_FALSE(remove_rule("alpha"));
    EXPECT_EQ(rule_count(), 0u);
}

TEST_F(CustomRules, EmptyKeyMatchesBlankText) {
    add_rule("", "(nothing said)");
    EXPECT_EQ(parse(""), "(nothing said)");
    // Trimming leaves nothing of the text, and the empty remainder equals the empty key.
    EXPECT_EQ(parse(" \n "), "(nothing said)");
}

TEST_F(CustomRules, IdentityRuleLowerCases) {
    add_rule("hello", "hello");
    // The value comes back as it was stored; the case of the looked-up text is not carried over.
    EXPECT_EQ(parse("Hello"), "hello");
}

TEST_F(CustomRules, KeysUseTheFullLowerCaseMapping) {
    add_rule("ΟΔΟΣ", "street");             // a capital sigma ending a word becomes final sigma
    EXPECT_EQ(parse("οδος"), "street");     // final sigma
    EXPECT_EQ(parse("οδοσ"), std::nullopt); // medial sigma
    add_rule("STRASSE İ", "road");          // İ lower-cases to two characters
    // The two bytes are U+0307, the combining dot above, which follows the i in the lower-case
    // form.
    EXPECT_EQ(parse("strasse i\xcc\x87"), "road");
    clear_rules();
    EXPECT_EQ(rule_count(), 0u);
    EXPECT_EQ(parse("οδος"), std::nullopt);
}

TEST_F(CustomRules, ConcurrentReadersAndWritersKeepOneRulePerKey) {
    constexpr int keys = 8;
    // Both spellings name the same rule, so the threads keep replacing and removing each other's
    // entries.
    auto key = [](int i, bool upper) { return std::string(upper ? "KEY " : "key ") + std::to_string(i); };
    // Each key has a single right value, so a reader can judge what it finds without knowing which
    // thread wrote it.
    auto written = [](int i) { return "value " + std::to_string(i); };
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // By t % 4 the eight threads are four that add, two that remove and two that read.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Adding t spreads the threads over the keys: in round 0, thread 3 starts at key
                // 3.
                const int i = (round + t) % keys;
                switch (t % 4) {
                case 0:
                case 1:
                    add_rule(key(i, round % 2 == 0), written(i));
                    break;
                case 2:
                    // Clears in rounds 0, 500, 1000 and 1500, and removes a single key in the
                    // others.
                    if (round % 500 == 0)
                        clear_rules();
                    else
                        remove_rule(key(i, round % 3 == 0));
                    break;
                default:
                    // Finding nothing is fine, as another thread may just have removed the rule;
                    // only a wrong value is a failure.
                    if (const auto found = parse(key(i, round % 2 == 1)); found && *found != written(i))
                        failed = true;
                    // More than eight rules would mean that the two spellings of a key were stored
                    // apart.
                    if (rule_count() > keys)
                        failed = true;
                }
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    // Which rules the threads left behind is not known. Adding all eight keys replaces or fills
    // in, so the count is exactly 8 either way.
    for (int i = 0; i < keys; ++i)
        add_rule(key(i, true), written(i));
    EXPECT_EQ(rule_count(), static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i)
        EXPECT_TRUE(remove_rule(key(i, false)));
    EXPECT_EQ(rule_count(), 0u);
}

} // namespace
} // namespace dictel::custom_rules
