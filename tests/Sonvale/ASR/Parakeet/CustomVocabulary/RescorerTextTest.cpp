/*
 * Exercises the parts of the rescorer that work on text alone: comparing spellings, normalizing
 * them, collecting the forms of a term, carrying over capitals and mapping words back to the
 * transcript. Static functions are called directly, mostly with tables of inputs. Two tests need
 * an instance and build it on the model-free spotter fixture, one with an empty vocabulary and one
 * with three terms. Ranges are half-open byte offsets into UTF-8 text, so an accented letter or a
 * curly quote takes more than one position.
 */
#include "RescorerFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordBoundary.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using Rescorer = VocabularyRescorer;
using Range = VocabularyRescorer::Range;
using Ranges = std::vector<std::optional<Range>>;

// The expected values are one minus the edit distance over the longer length in characters.
// Turning flaw into lawn takes two edits in four characters, which gives 0.5, and the missing
// accent in cafe costs one of four, which gives 0.75. Two empty strings have no length to divide
// by and count as equal.
TEST(RescorerTextTest, SimilarityIsCaseInsensitiveOverComposedCharacters) {
    const struct {
        std::string a, b;
        float similarity;
    } cases[] = {
        {"Kafka", "kafka", 1.0F},
        {"", "", 1.0F},
        {"abc", "", 0.0F},
        {"flaw", "lawn", 0.5F},
        {"Caf\u00E9", "cafe\u0301", 1.0F}, // composed and decomposed é
        {"caf\u00E9", "cafe", 0.75F},
        {"\u00C9COLE", "\u00E9cole", 1.0F},
    };
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(Rescorer::stringSimilarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
        EXPECT_FLOAT_EQ(Rescorer::stringSimilarity(c.b, c.a), c.similarity) << "symmetric";
    }
}

TEST(RescorerTextTest, NormalizationFormsAndCapitalization) {
    const std::pair<std::string, std::string> normalized[] = {
        {"  Rock-'n'-Roll!! ", "rock-'n'-roll"},
        {"e.g.", "eg"},
        {"?!.,", ""},
        {"Hello,  World!", "hello world"},
        {"a . b", "a b"},
        {"tab\there\nline\r\nend", "tab here line end"},
        {"a\rb", "ab"},
        {"R2-D2 \u00BD", "r2-d2 \u00BD"},
    };
    for (const auto &[input, expected] : normalized)
        EXPECT_EQ(Rescorer::normalizeForSimilarity(input), expected) << input;

    // The canonical spelling comes first and carries no alias. Both postgres aliases normalize to
    // one form that keeps the first spelling, !! normalizes to nothing and is dropped, and the
    // number is the word count.
    const auto forms = Rescorer::normalizedForms("PostgreSQL", {"postgres", "Postgres", "!!", "Postgre SQL"});
    EXPECT_EQ(forms,
              (std::vector<Rescorer::NormalizedForm>{
                  {"postgresql", 1, std::nullopt}, {"postgres", 1, "postgres"}, {"postgre sql", 2, "Postgre SQL"}}));

    const Rescorer rescorer(testing::modelFreeSpotter(0), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                            std::nullopt);
    // A capital at the start of the original raises the first character of the replacement and
    // leaves the rest, so iPhone becomes IPhone. A digit stays as it is, and ß turns into SS, so
    // the result can be longer than the replacement.
    const std::tuple<std::string, std::string, std::string> capitals[] = {
        {"Kube", "kubernetes", "Kubernetes"},
        {"kube", "kubernetes", "kubernetes"},
        {"Kube", "iPhone", "IPhone"},
        {"Kube", "Kubernetes", "Kubernetes"},
        {"Kube", "3scale", "3scale"},
        {"", "kube", "kube"},
        {"Stra\u00DFe", "\u00DFtra\u00DFe", "SStra\u00DFe"},
    };
    for (const auto &[original, replacement, expected] : capitals)
        EXPECT_EQ(rescorer.preserveCapitalization(original, replacement), expected) << original << " " << replacement;

    EXPECT_TRUE(isWordBoundary("\u2581do"));
    EXPECT_TRUE(isWordBoundary(" do"));
    EXPECT_FALSE(isWordBoundary("do"));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581do"), "do");
    EXPECT_EQ(stripWordBoundaryPrefix(" do"), "do");
    EXPECT_EQ(stripWordBoundaryPrefix("do"), "do");
}

TEST(RescorerTextTest, VocabularyFormsGatherAliasesOfCaseVariants) {
    const Rescorer rescorer(
        testing::modelFreeSpotter(0),
        testing::vocabularyOf({CustomVocabularyTerm("Kube", 1.0F, std::vector<std::string>{"k8s"}),
                               CustomVocabularyTerm("KUBE", 1.0F, std::vector<std::string>{"kube ctl"}),
                               CustomVocabularyTerm("Helm", 1.0F, std::vector<std::string>{"!!"})}),
        testing::fixedWeightConfig(), std::nullopt);
    // Kube and KUBE differ only in case, so the form list of the first term also takes in the
    // alias of the second.
    EXPECT_EQ(rescorer.buildNormalizedForms(rescorer.vocabulary().terms[0]),
              (std::vector<Rescorer::NormalizedForm>{
                  {"kube", 1, std::nullopt}, {"k8s", 1, "k8s"}, {"kube ctl", 2, "kube ctl"}}));
    EXPECT_EQ(rescorer.buildVocabularyNormalizedSet(), (std::set<std::string>{"kube", "k8s", "kube ctl", "helm"}));
}

// Words are placed in order as a group: one a in "a a" could go to two places and gets no range,
// while two of them fit in just one way. In the first case the opening quote fills bytes 7 to 9,
// so world is 10 to 15, without its punctuation.
TEST(RescorerTextTest, WordsAreAlignedToByteRangesOnlyWhenUnique) {
    const std::string quoted = "Hello, \u201Cworld\u201D.";
    const struct {
        std::string text;
        std::vector<std::string> words;
        Ranges expected;
    } cases[] = {
        {quoted, {"Hello,", "\u201Cworld\u201D."}, {Range{0, 5}, Range{10, 15}}},
        {"a a", {"a"}, {std::nullopt}},
        {"a a", {"a", "a"}, {Range{0, 1}, Range{2, 3}}},
        {"one two", {"one", "three"}, {std::nullopt, std::nullopt}},
        {"(note hey! fine", {"(note", "hey!", "fine"}, {std::nullopt, std::nullopt, Range{11, 15}}},
        {"cost $5 +x", {"cost", "$5", "+x"}, {Range{0, 4}, Range{5, 7}, Range{8, 10}}},
        {"one two", {"one", ""}, {std::nullopt, std::nullopt}},
        {"", {}, {}},
        {"abab", {"ab"}, {std::nullopt}}, // letters follow the only placement
    };
    for (const auto &c : cases)
        EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;

    // A long run of equal words is placed in linear time thanks to the failed-state memo.
    std::string many;
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        many += "na ";
        words.emplace_back("na");
    }
    // Each na takes three bytes with its space, so the last word starts at 399 * 3 = 1197.
    const auto placed = Rescorer::alignBaseWordsToUTF8Ranges(many, words);
    ASSERT_EQ(placed.size(), 400U);
    EXPECT_EQ(placed[399], (Range{1197, 1199}));
}

TEST(RescorerTextTest, SubstringNeedsCharacterBoundaries) {
    const std::string text = "caf\u00E9 ok"; // é is two bytes, 3 … 5
    EXPECT_EQ(Rescorer::substring(text, {0, 5}), "caf\u00E9");
    EXPECT_EQ(Rescorer::substring(text, {0, 4}), std::nullopt) << "ends inside é";
    EXPECT_EQ(Rescorer::substring(text, {-1, 2}), std::nullopt);
    EXPECT_EQ(Rescorer::substring(text, {6, 9}), std::nullopt);
    EXPECT_EQ(Rescorer::substring(text, {6, 8}), "ok");
    // Byte 1 lies between two code points, but the combining accent after it belongs to the e.
    EXPECT_EQ(Rescorer::substring("e\u0301x", {0, 1}), std::nullopt) << "inside a cluster";
}

} // namespace
} // namespace sonvale
