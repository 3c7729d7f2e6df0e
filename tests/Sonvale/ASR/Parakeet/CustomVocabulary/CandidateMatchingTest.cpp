/*
 * Tests the search for vocabulary terms that resemble a recognised word, alone or together with
 * its following neighbours. The BK-tree is checked first on its own, against a hand-worked shape
 * and a brute-force scan. The rescorer is then run over the same vocabulary with and without the
 * tree, and both paths must find the same candidates. The remaining tests pin down spans,
 * similarity floors and ranking, where similarity is one minus the edit distance divided by the
 * longer length.
 */
#include "RescorerFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

namespace sonvale {
namespace {

using Rescorer = VocabularyRescorer;

// Both length bounds are inclusive, and a minimum of 0 yields empty words too. The words depend on
// the state of the generator passed in, so the order of calls matters.
std::vector<std::string> randomWords(std::mt19937 &random, int count, int minLength, int maxLength) {
    std::uniform_int_distribution<int> length(minLength, maxLength);
    std::uniform_int_distribution<int> letter(0, 3); // few letters, so many words lie close together
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        std::string word;
        for (int n = length(random); n > 0; --n)
            word.push_back(static_cast<char>('a' + letter(random)));
        words.push_back(word);
    }
    return words;
}

std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string> &words) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto &word : words)
        terms.emplace_back(word);
    return terms;
}

TEST(BKTreeTest, ShapeFollowsInsertionOrderAndSearchPrunes) {
    // The first term becomes the root, and a later one hangs under its edit distance to it: alphas
    // is 1 edit away, beta is 4, and Alpha is 0 once lower-cased.
    const BKTree tree(termsOf({"alpha", "alphas", "beta", "Alpha"}));
    ASSERT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 4);
    const auto *root = tree.root();
    EXPECT_EQ(root->normalizedText, "alpha");
    ASSERT_EQ(root->children.size(), 3U);
    EXPECT_EQ(root->children.at(1).normalizedText, "alphas");
    EXPECT_EQ(root->children.at(4).normalizedText, "beta");
    EXPECT_EQ(root->children.at(0).term.text(), "Alpha") << "equal lower-cased texts sit under key 0";

    // The query equals the root apart from case, so radius 1 can be met under keys 0 and 1 but not
    // under key 4, where beta sits.
    auto found = tree.search("ALPHA", 1);
    std::vector<std::pair<std::string, int>> names;
    for (const auto &result : found)
        names.emplace_back(result.term.text(), result.distance);
    // Sorting makes the check independent of the order in which the tree is walked; the capital
    // puts Alpha before alpha.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::pair<std::string, int>>{{"Alpha", 0}, {"alpha", 0}, {"alphas", 1}}));
    EXPECT_TRUE(BKTree({}).isEmpty());
    EXPECT_TRUE(BKTree({}).search("x", 3).empty());
}

TEST(BKTreeTest, SearchEqualsBruteForceAtEveryDistance) {
    // A fixed seed makes runs repeatable, but the standard leaves the distribution's algorithm
    // open, so the words may differ between libraries. The expected results are therefore computed
    // rather than written down.
    std::mt19937 random(109);
    const auto words = randomWords(random, 300, 1, 7);
    const BKTree tree(termsOf(words));
    // A minimum length of 0 lets the empty query in, whose distance to a word is that word's
    // length.
    for (const auto &query : randomWords(random, 40, 0, 7)) {
        for (int distance = 0; distance <= 3; ++distance) {
            std::vector<std::string> expected, actual;
            for (const auto &word : words)
                if (characterEditDistance(query, word) <= distance)
                    expected.push_back(word);
            for (const auto &result : tree.search(query, distance)) {
                EXPECT_EQ(result.distance, characterEditDistance(query, result.normalizedText));
                actual.push_back(result.term.text());
            }
            // Whole sorted lists are compared, not sets, so a term that occurs twice in the
            // vocabulary must also be found twice.
            std::sort(expected.begin(), expected.end());
            std::sort(actual.begin(), actual.end());
            EXPECT_EQ(actual, expected) << query << " within " << distance;
        }
    }
}

using Match = std::tuple<float, int, std::string>;

std::vector<Match> matchesOf(const std::vector<Rescorer::CandidateMatch> &candidates) {
    std::vector<Match> matches;
    for (const auto &c : candidates)
        matches.emplace_back(c.similarity, c.spanLength, c.term.text());
    return matches;
}

TEST(CandidateMatchingTest, LinearAndTreePathsAgreeOnOneWordTerms) {
    // Six-letter words and a floor of 0.5: every accepted term lies within the tree's radius of 3.
    std::mt19937 random(9);
    const auto words = randomWords(random, 200, 6, 6);
    const auto vocabulary = testing::vocabularyOf(termsOf(words));
    const Rescorer linear(testing::modelFreeSpotter(0), vocabulary, testing::fixedWeightConfig(), std::nullopt);
    const Rescorer tree(testing::modelFreeSpotter(0), vocabulary, testing::fixedWeightConfig(), std::nullopt, true,
                        BKTree(vocabulary.terms));
    for (const auto &query : randomWords(random, 30, 6, 6)) {
        auto fromList = matchesOf(linear.findCandidateTermsForWord(query, {}, 0.5F));
        auto fromTree = matchesOf(tree.findCandidateTermsForWord(query, {}, 0.5F));
        // Without this check, two empty lists would agree and the comparison would prove nothing.
        ASSERT_FALSE(fromList.empty());
        // Both rank by similarity; among equal similarities each keeps its own discovery order.
        const auto similarityOnly = [](const std::vector<Match> &m) {
            std::vector<float> s;
            for (const auto &[similarity, span, text] : m)
                s.push_back(similarity);
            return s;
        };
        EXPECT_EQ(similarityOnly(fromList), similarityOnly(fromTree)) << query;
        // With tie order removed by sorting, a remaining difference means a missing or extra term,
        // or a wrong span.
        std::sort(fromList.begin(), fromList.end());
        std::sort(fromTree.begin(), fromTree.end());
        EXPECT_EQ(fromList, fromTree) << query;
    }
}

TEST(CandidateMatchingTest, SpansPhrasesFloorsAndRanking) {
    const Rescorer rescorer(
        testing::modelFreeSpotter(0),
        testing::vocabularyOf({CustomVocabularyTerm("database"), CustomVocabularyTerm("Tensor Flow"),
                               CustomVocabularyTerm("strict", 1.0F, std::nullopt, std::nullopt, std::nullopt, 0.9F),
                               CustomVocabularyTerm("loose", 1.0F, std::nullopt, std::nullopt, std::nullopt, 0.3F),
                               CustomVocabularyTerm("!!")}),
        testing::fixedWeightConfig(), std::nullopt);

    // Glued together, data and base match database exactly. Alone, data needs 4 edits out of 8
    // characters and scores 0.5, which shows that a candidate exactly on the floor is accepted.
    const auto split = matchesOf(rescorer.findCandidateTermsForWord("data", {"base", "qqqqqqq"}, 0.5F));
    EXPECT_EQ(split, (std::vector<Match>{{1.0F, 2, "database"}, {0.5F, 1, "database"}}))
        << "the glued pair wins; the three-word glue is too far; the two-word term is never the word alone";
    // Phrases of the word and up to three neighbours reach a two-word term.
    const auto fourWords = matchesOf(rescorer.findCandidateTermsForWord("data", {"base", "tensor", "flow"}, 0.5F));
    // The four-word phrase has 21 characters and contains the 11 of tensor flow, so 10 edits give
    // 1 - 10/21, about 0.52. That ranks it second, below the glued database at 1.0 and above the
    // lone word at 0.5.
    EXPECT_EQ(std::get<1>(fourWords[1]), 4);
    EXPECT_EQ(std::get<2>(fourWords[1]), "Tensor Flow");

    const auto phrase = matchesOf(rescorer.findCandidateTermsForWord("tensor", {"flow", "rocks"}, 0.5F));
    ASSERT_FALSE(phrase.empty());
    EXPECT_EQ(phrase.front(), (Match{1.0F, 2, "Tensor Flow"}));
    // Tensor alone would score 1 - 5/11, about 0.55, and clear the floor of 0.5. It is the word
    // count of the term that rules out a span of one.
    EXPECT_TRUE(std::none_of(phrase.begin(), phrase.end(),
                             [](const Match &m) { return std::get<2>(m) == "Tensor Flow" && std::get<1>(m) == 1; }));
    EXPECT_TRUE(matchesOf(rescorer.findCandidateTermsForWord("tensor", {}, 0.1F)).size() <= 3U)
        << "no neighbours: the two-word term is not a candidate";

    // Per-term floors override the given threshold in both directions (strict ≈ 0.83, loose 0.4).
    const auto floors = matchesOf(rescorer.findCandidateTermsForWord("strick", {}, 0.5F));
    EXPECT_TRUE(std::none_of(floors.begin(), floors.end(), [](const Match &m) { return std::get<2>(m) == "strict"; }));
    // Three edits in five characters give 0.4. The term's own floor of 0.3 lets it through
    // although the caller asked for 0.95.
    const auto lenient = matchesOf(rescorer.findCandidateTermsForWord("lo", {}, 0.95F));
    ASSERT_EQ(lenient.size(), 1U);
    EXPECT_NEAR(std::get<0>(lenient[0]), 0.4F, 1e-6F);
    EXPECT_EQ(std::get<2>(lenient[0]), "loose");

    // A three-word glue shorter than six characters is never tried.
    const Rescorer shortTerm(testing::modelFreeSpotter(0), testing::vocabularyOf({CustomVocabularyTerm("abcde")}),
                             testing::fixedWeightConfig(), std::nullopt);
    // The three parts glue to abcde, an exact match for the term, and the threshold is 0. Only the
    // length limit can keep a span of three out.
    const auto glued = matchesOf(shortTerm.findCandidateTermsForWord("ab", {"c", "de"}, 0.0F));
    EXPECT_TRUE(std::none_of(glued.begin(), glued.end(), [](const Match &m) { return std::get<1>(m) == 3; }));
    // An empty word gives no candidates, even with a neighbour to glue on and a threshold of 0.
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("", {"data"}, 0.0F).empty());
}

TEST(CandidateMatchingTest, TreeRadiusStaysFiniteForThresholdsFarBelowZero) {
    const auto vocabulary = testing::vocabularyOf(termsOf({"alpha", "alpine"}));
    const Rescorer tree(testing::modelFreeSpotter(0), vocabulary, testing::fixedWeightConfig(), std::nullopt, true,
                        BKTree(vocabulary.terms));
    // A radius computed as one minus the floor, times the word length, doesn't fit an int at such
    // floors, and converting an out-of-range or NaN float to int is undefined in C++. Both terms
    // must still be found, so the radius may not collapse to nothing either.
    for (const float floor : {-1e30F, -std::numeric_limits<float>::infinity(), std::nanf("")}) {
        const auto found = matchesOf(tree.findCandidateTermsForWord("alpha", {}, -1e30F, floor));
        EXPECT_EQ(found.size(), 2U) << floor;
    }
}

} // namespace
} // namespace sonvale
