/*
 * Checks the building blocks from which grammars are written: string maps, insertion, deletion,
 * unions, closures, rewrite rules and character classes. Fixture functions return each grammar as
 * bytes, which are loaded as a Transducer and applied to whole inputs. expect_rewrites runs a
 * table of inputs against one grammar, and nullopt there means that the grammar accepts no reading
 * of the input. Where several readings exist, the cheapest must win.
 */
#include "ToolkitFixtures.hpp"

#include "fst/Engine.hpp"
#include "fst/Transducer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace dictel::test::toolkit {
namespace {

std::unique_ptr<fst::Transducer> loaded(const std::string &bytes) {
    auto grammar = fst::Transducer::read(bytes);
    EXPECT_NE(grammar, nullptr);
    return grammar;
}

struct Rewriting {
    std::string input;
    std::optional<std::string> expected;
};

void expect_rewrites(const std::string &grammar_bytes, const std::vector<Rewriting> &cases) {
    const auto grammar = loaded(grammar_bytes);
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(fst::engine::apply(*grammar, input), expected) << "input: " << input;
}

// A third column is a weight, and the comment and blank lines make no entries. "k" and "kmh" fail
// because a row must match the whole input, not a part of it.
TEST(GrammarToolkit, StringMapFromTsvRewritesEachRowAndRejectsTheRest) {
    const auto tsv = std::filesystem::temp_directory_path() / "dictel-toolkit-map.tsv";
    std::ofstream(tsv) << "# units\nkm\tkilometers\nkg\tkilograms\t0.5\nkg\tkilogram\t1\n\nhello\n";
    expect_rewrites(string_map_grammar(tsv), {{"km", "kilometers"},
                                              {"kg", "kilograms"}, // the cheaper row wins
                                              {"hello", "hello"},  // one column: kept as it is
                                              {"k", std::nullopt},
                                              {"kmh", std::nullopt}});
    std::filesystem::remove(tsv);
}

TEST(GrammarToolkit, MalformedTsvNamesTheLine) {
    const auto tsv = std::filesystem::temp_directory_path() / "dictel-toolkit-bad.tsv";
    std::ofstream(tsv) << "a\tb\n\nc\td\tnot-a-weight\n";
    try {
        string_map_grammar(tsv);
        FAIL() << "a bad weight was accepted";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("dictel-toolkit-bad.tsv:3"), std::string::npos) << error.what();
    }
    std::filesystem::remove(tsv);
}

// Both parentheses are dropped and "!" is added, but each deleted character must be there: leaving
// out either one rejects the input.
TEST(GrammarToolkit, InsertAndDelete) {
    expect_rewrites(insert_delete_grammar(), {{"(hello)", "hello!"}, {"hello)", std::nullopt}, {"(hi", std::nullopt}});
}

TEST(GrammarToolkit, CheapestBranchOfAWeightedUnionWins) {
    expect_rewrites(weighted_union_grammar(), {{"a", "cheap"}, {"b", "low"}, {"c", std::nullopt}});
}

// "ab" could also be read as "a" and then "b", as "ba" shows that single pieces can follow each
// other. The expected "pair ab" therefore depends on the costs, and so does "aab", read as "a" and
// then "ab".
TEST(GrammarToolkit, ReadingTheFirstByteFirstKeepsEveryBranchAndItsCost) {
    expect_rewrites(first_byte_grammar(), {{"a", "cheap a"},
                                           {"ab", "pair ab"},
                                           {"b", "b:B;"},
                                           {"aab", "cheap apair ab"},
                                           {"ba", "b:B;cheap a"},
                                           {"c", std::nullopt}});
}

// Each "ab" gives one "x". At least one is needed, so the empty text is rejected, and a leftover
// "a" rejects the whole input.
TEST(GrammarToolkit, Closure) {
    expect_rewrites(closure_grammar(), {{"ab", "x"}, {"ababab", "xxx"}, {"aba", std::nullopt}, {"", std::nullopt}});
}

struct RewriteCase {
    const char *what;
    // In the table below the values are the pattern, its replacement, the left and right context,
    // and two flags that tie the match to the beginning or the end of the text.
    RewriteRule rule;
    std::vector<Rewriting> cases;
};

// A rule changes every place it can, going from the left, and text without a match passes
// unchanged. With the left context "a", "aaa" becomes "aba": the second letter turns into b, so
// the third no longer follows an a. Tied to the end, "aa" in "aaa" must take the last two letters,
// giving "ax".
TEST(GrammarToolkit, RewriteRulesApplyObligatorilyFromTheLeft) {
    const std::vector<RewriteCase> table = {
        {"everywhere", {"a", "b", "", ""}, {{"banana", "bbnbnb"}, {"xyz", "xyz"}}},
        {"left context", {"a", "b", "n", ""}, {{"banana", "banbnb"}}},
        {"right context", {"a", "b", "", "n"}, {{"banana", "bbnbna"}}},
        {"both contexts", {"a", "b", "n", "n"}, {{"banana", "banbna"}}},
        {"left context read in the rewritten text", {"a", "b", "a", ""}, {{"aaa", "aba"}, {"aaaa", "abab"}}},
        {"overlapping matches", {"aa", "x", "", ""}, {{"aaaa", "xx"}, {"aaa", "xa"}, {"a", "a"}}},
        {"at the beginning", {"a", "b", "", "", true, false}, {{"aaa", "baa"}, {"ba", "ba"}}},
        {"at the end", {"a", "b", "", "", false, true}, {{"aaa", "aab"}, {"ab", "ab"}}},
        {"overlapping match at the end", {"aa", "x", "", "", false, true}, {{"aaa", "ax"}, {"aaaa", "aax"}}},
        {"overlapping match at the beginning", {"aa", "x", "", "", true, false}, {{"aaa", "xa"}, {"aaaa", "xaa"}}},
        {"whole text", {"ab", "x", "", "", true, true}, {{"ab", "x"}, {"abab", "abab"}}},
        {"insertion between contexts", {"", "-", "a", "b"}, {{"abab", "a-ba-b"}, {"ba", "ba"}}},
        {"multi-byte characters", {"é", "e", "", "s"}, {{"ééS és", "ééS es"}}},
    };
    for (const auto &entry : table) {
        SCOPED_TRACE(entry.what);
        expect_rewrites(rewrite_grammar(entry.rule), entry.cases);
    }
}

// A character is one code point however many bytes it has, so "é" is accepted and "ab" is not.
// "any" reaches up to U+10FFFF but refuses broken UTF-8: a lead byte alone, and the three-byte
// form of a surrogate.
TEST(GrammarToolkit, CharacterClassesAcceptOneCharacterOfTheirClass) {
    const struct {
        const char *name;
        std::vector<std::string> members;
        std::vector<std::string> others;
    } table[] = {
        {"digit", {"0", "7", "9"}, {"a", "12", "٣"}},
        {"letter", {"a", "Z", "é", "ж", "中", "𐐀"}, {"1", "!", " ", "ab"}},
        {"punctuation", {"!", ",", "«", "。"}, {"a", "1", " "}},
        {"blank", {" ", "\t", "\xC2\xA0", "\xE3\x80\x80"}, {"a", "", "  "}},
        {"any", {"a", "é", "中", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}, {"", "ab", "\xC3", "\xED\xA0\x80"}},
    };
    for (const auto &entry : table) {
        SCOPED_TRACE(entry.name);
        const auto grammar = loaded(character_class_grammar(entry.name));
        for (const auto &member : entry.members)
            EXPECT_EQ(fst::engine::apply(*grammar, member), member) << member;
        for (const auto &other : entry.others)
            EXPECT_EQ(fst::engine::apply(*grammar, other), std::nullopt) << other;
    }
}

} // namespace
} // namespace dictel::test::toolkit
