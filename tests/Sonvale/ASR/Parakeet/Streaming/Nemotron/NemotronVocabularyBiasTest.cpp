#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "platform/text/Unicode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

using Bias = NemotronVocabularyBias;
using Candidates = std::vector<Bias::Candidate>;
using Strings = std::vector<std::string>;

// A small vocabulary: word starts with the mark, continuations without, a capitalized twin, a single
// letter start, control tags and CJK pieces.
const Bias::Pieces kPieces{
    {1, "\u2581al"},     {2, "pha"},       {3, "\u2581alpha"}, {4, "\u2581a"},        {5, "p"},
    {6, "\u2581Alpha"},  {7, "\u2581new"}, {8, "\u2581york"},  {9, "\u2581yo"},       {10, "rk"},
    {11, "<fr>"},        {12, "\u6771"},   {13, "\u4eac"},     {14, "\u6771\u4eac"},  {15, "\u2581"},
    {16, "\u2581bravo"}, {17, "h"},        {18, "a"},          {19, "<\u2581alpha>"},
};

CustomVocabularyTerm term(std::string text, std::optional<float> weight = std::nullopt, Strings aliases = {}) {
    return CustomVocabularyTerm(std::move(text), weight,
                                aliases.empty() ? std::nullopt : std::optional<Strings>(std::move(aliases)));
}

std::unique_ptr<Bias> biasOf(const std::vector<CustomVocabularyTerm> &terms) {
    return Bias::make(terms, kPieces, 4.5F);
}

std::u32string scalars(const std::string &text) {
    return platform::text::unicodeScalars(text);
}

TEST(NemotronVocabularyBias, WeightsUpToSixAreTheBoostAndOthersTakeTheDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<std::optional<float>, float>> rows{
        {3.0F, 3.0F}, {6.0F, 6.0F}, {6.5F, 4.5F}, {7.0F, 4.5F}, {std::nullopt, 4.5F}, {nan, 4.5F}, {0.5F, 0.5F}};
    for (const auto &[weight, boost] : rows) {
        SCOPED_TRACE(weight ? std::to_string(*weight) : "none");
        EXPECT_EQ(Bias::boostOf(term("alpha", weight), 4.5F), boost);
    }
    // A boost of 0 or below gives the term no surface at all.
    for (const float weight : {0.0F, -2.0F})
        EXPECT_TRUE(Bias::usableSurfaces(term("alpha", weight, {"alpha beta"}), 4.5F).empty()) << weight;
    EXPECT_TRUE(Bias::usableSurfaces(term("alpha"), 0.0F).empty());
    EXPECT_EQ(biasOf({term("alpha", 0.0F), term("ab")}), nullptr);
}

TEST(NemotronVocabularyBias, SurfacesNeedThreeCharactersOrTwoWithCjkBlanksNotCounted) {
    struct Row {
        std::string surface;
        bool kept;
    };
    const std::vector<Row> rows{
        {"ab", false},           {"abc", true}, {"a b", false}, // blanks do not count
        {"a b c", true},                                        // kept as written
        {" \t ab\n", false},                                    // nor do other white space
        {"ne\u0301", false},                                    // three scalars, two characters
        {"\u6771\u4eac", true},                                 // two CJK characters
        {"\u6771", false},                                      // one
        {"\u6771 ", false},                                     // one and a blank
        {"x\u4eac", true},                                      // any CJK scalar lowers the bar
        {"\u3042\u3044", true},                                 // kana
        {"\ud55c\uad6d", true},                                 // hangul
        {"\u00e9\u00e9", false},                                // two accented Latin letters
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.surface);
        const auto surfaces = Bias::usableSurfaces(term(row.surface), 4.5F);
        EXPECT_EQ(surfaces, row.kept ? Strings{row.surface} : Strings{});
    }
    // The text first, then the aliases in order, each judged on its own.
    EXPECT_EQ(Bias::usableSurfaces(term("ab", std::nullopt, {"alpha", "al", "alfa"}), 4.5F),
              (Strings{"alpha", "alfa"}));
}

TEST(NemotronVocabularyBias, PieceFormsMarkEachLatinWordAndNoCjkCharacter) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"New York", "\u2581new\u2581york"},
        {"  New \t  York ", "\u2581new\u2581york"},
        {"STRASSE", "\u2581strasse"},
        {"E\u0301cole", "\u2581\u00e9cole"}, // lower case, then composed
        {"\u00c9COLE", "\u2581\u00e9cole"},
        {"\u6771 \u4eac", "\u6771\u4eac"},
        {"\u6771\u4eac Tower", "\u6771\u4eactower"}, // a CJK start carries no marks at all
        {"Tokyo \u6771\u4eac", "\u2581tokyo\u2581\u6771\u4eac"},
    };
    for (const auto &[surface, form] : rows) {
        SCOPED_TRACE(surface);
        EXPECT_EQ(Bias::pieceForm(surface), scalars(form));
    }
}

TEST(NemotronVocabularyBias, FreshStartsSkipAMarkWithOneLetterAndControlPieces) {
    auto bias = biasOf({term("Alpha", 3.0F)});
    ASSERT_NE(bias, nullptr);
    // "▁al", "▁alpha" and its capitalized twin; not "▁a" (one letter at a term start), not "<▁alpha>".
    EXPECT_EQ(bias->candidates(), (Candidates{{1, 3.0F}, {3, 3.0F}, {6, 3.0F}}));
    EXPECT_EQ(bias->tailCap(), 6u);
}

TEST(NemotronVocabularyBias, TheEmittedTextOffersWhatContinuesATerm) {
    struct Row {
        std::string name;
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::int64_t> emitted;
        Candidates expected;
    };
    const std::vector<Row> rows{
        // Inside a term a single letter counts: "p" after "▁al", and "pha".
        {"inside a word", {term("alpha", 3.0F)}, {1}, {{1, 3.0F}, {2, 3.0F}, {3, 3.0F}, {5, 3.0F}, {6, 3.0F}}},
        {"further inside", {term("alpha", 3.0F)}, {1, 5}, {{1, 3.0F}, {3, 3.0F}, {6, 3.0F}, {17, 3.0F}}},
        // After the first word the second word's start, with its mark, joins the fresh starts.
        {"the second word", {term("New York", 2.0F)}, {7}, {{7, 2.0F}, {8, 2.0F}, {9, 2.0F}}},
        {"inside the second word", {term("New York", 2.0F)}, {7, 9}, {{7, 2.0F}, {10, 2.0F}}},
        // The whole form emitted: nothing continues it.
        {"a finished term", {term("New York", 2.0F)}, {7, 8}, {{7, 2.0F}}},
        // Text that begins no term adds nothing.
        {"unrelated text", {term("New York", 2.0F)}, {16}, {{7, 2.0F}}},
        {"the larger boost", {term("alpha", 3.0F), term("alphabet", 5.0F)}, {}, {{1, 5.0F}, {3, 5.0F}, {6, 5.0F}}},
        {"the larger boost, either order",
         {term("alphabet", 5.0F), term("alpha", 3.0F)},
         {},
         {{1, 5.0F}, {3, 5.0F}, {6, 5.0F}}},
        {"an alias", {term("bravissimo", 2.0F, {"bravo"})}, {}, {{16, 2.0F}}},
        {"CJK characters", {term("\u6771\u4eac", 1.5F)}, {12}, {{12, 1.5F}, {13, 1.5F}, {14, 1.5F}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto bias = biasOf(row.terms);
        ASSERT_NE(bias, nullptr);
        for (const auto id : row.emitted)
            bias->observe(id);
        EXPECT_EQ(bias->candidates(), row.expected);
    }
}

TEST(NemotronVocabularyBias, TheTailKeepsTheLongestFormAndControlTokensLeaveItAlone) {
    auto bias = biasOf({term("alpha", 3.0F), term("New York", 2.0F)});
    ASSERT_EQ(bias->tailCap(), 9u); // "▁new▁york"
    bias->observe(16);              // "▁bravo"
    bias->observe(3);               // "▁alpha"
    EXPECT_EQ(bias->tail(), scalars("avo\u2581alpha"));
    bias->observe(1);
    EXPECT_EQ(bias->tail(), scalars("\u2581alpha\u2581al"));

    const auto *before = &bias->candidates();
    const Candidates kept = *before;
    for (const std::int64_t id : {11, 19, 999, -1}) // tags, an id without a piece
        bias->observe(id);
    EXPECT_EQ(bias->tail(), scalars("\u2581alpha\u2581al"));
    EXPECT_EQ(&bias->candidates(), before);
    EXPECT_EQ(bias->candidates(), kept);

    const Candidates fresh = biasOf({term("alpha", 3.0F), term("New York", 2.0F)})->candidates();
    EXPECT_NE(kept, fresh);
    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
    EXPECT_EQ(bias->candidates(), fresh);
}

TEST(NemotronVocabularyBias, TermsThatMatchNoPieceStillMakeABiasWithoutCandidates) {
    auto bias = biasOf({term("zulu")});
    ASSERT_NE(bias, nullptr);
    EXPECT_TRUE(bias->candidates().empty());
    bias->observe(3);
    EXPECT_TRUE(bias->candidates().empty());
    EXPECT_EQ(Bias::make({term("alpha")}, {}, 4.5F)->candidates(), Candidates{});
    EXPECT_EQ(biasOf({}), nullptr);
}

} // namespace
} // namespace sonvale
