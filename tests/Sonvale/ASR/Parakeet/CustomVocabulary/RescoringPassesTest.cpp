/*
 * Runs the rescorer on made-up transcripts and made-up CTC output, so no model is needed. A Scene
 * holds the words of the transcript and the words the audio contains; it turns the first into
 * token timings and the second into rows of log probabilities on the same time grid. The tests
 * build a rescorer for a few terms and a chosen pass, then check which spans become candidates or
 * what the final text is. Token ids tie everything together: timings, rows, terms and tokenizer
 * must all number the words in the order of tokenWords.
 */
#include "RescorerFixtures.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"

#include <gtest/gtest.h>

#include <map>

namespace sonvale {
namespace {
namespace rescoring_passes_test {

using Rescorer = VocabularyRescorer;
using Origin = VocabularyRescorer::CandidateOrigin;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;

// Word ids start at 100 and the blank is the last class, 299, so the two cannot collide.
constexpr int kClasses = 300;
constexpr int kBlank = kClasses - 1;
constexpr int kFramesPerWord = 4;
constexpr double kFrame = 0.08;

// Whole-word tokens of the tests: "▁" + each word below, numbered from 100 in this order.
const std::vector<std::string> &tokenWords() {
    static const std::vector<std::string> words{
        "kubernetes", "kubernetis", "we",   "deployed", "yesterday", "cubes", "the", "thea",  "abc",
        "abcd",       "abcde",      "data", "base",     "database",  "cube",  "er",  "netes", "beatles",
        "bottles",    "big",        "new",  "york",     "nax",       "nex",   "yoza"};
    return words;
}

// A word missing from the list gets the id one past the end, 125 with the present 25 words. That
// still fits in a row, so cases such as tha or thebeatles can use words that have no entry.
int tokenOf(const std::string &word) {
    const auto &words = tokenWords();
    return 100 + static_cast<int>(std::find(words.begin(), words.end(), word) - words.begin());
}

// The marker in front of each word makes it a word start, and keeping the order of tokenWords
// keeps the tokenizer's ids equal to those of tokenOf.
CtcTokenizer passTokenizer() {
    std::vector<std::string> marked;
    for (const auto &word : tokenWords())
        marked.push_back("\u2581" + word);
    return testing::wordTokenizer(marked);
}

// A transcript of whole-word tokens, four frames each, and what the audio says on each word's frames
// (a word's token, or nothing but blank for an empty entry).
struct Scene {
    std::vector<std::string> transcript;
    // Needs one entry for each transcript word to keep both on the same frames. For a term split
    // in two, the second entry is left empty so that the words after it do not shift.
    std::vector<std::string> heard;

    // Word i covers frames 4i up to 4i + 4, so the third word lasts from 0.64 to 0.96 seconds.
    std::vector<TokenTiming> timings() const {
        std::vector<TokenTiming> tokens;
        for (std::size_t i = 0; i < transcript.size(); ++i)
            tokens.push_back({"\u2581" + transcript[i], tokenOf(transcript[i]), i * kFramesPerWord * kFrame,
                              (i + 1) * kFramesPerWord * kFrame, 1.0F});
        return tokens;
    }
    // Each row has one loud class at -0.05 and all others at -12. A word fills three frames with
    // its token and the fourth with blank; without that blank, CTC would merge two equal words in
    // a row into one.
    CtcKeywordSpotter::LogProbs logProbs() const {
        CtcKeywordSpotter::LogProbs rows;
        for (const auto &word : heard)
            for (int f = 0; f < kFramesPerWord; ++f) {
                std::vector<float> row(kClasses, -12.0F);
                // One frame of blank after each word lets the same word sound twice.
                row[static_cast<std::size_t>(word.empty() || f == kFramesPerWord - 1 ? kBlank : tokenOf(word))] =
                    -0.05F;
                rows.push_back(row);
            }
        return rows;
    }
    std::string text() const {
        std::string joined;
        for (const auto &word : transcript)
            joined += (joined.empty() ? "" : " ") + word;
        return joined;
    }
};

// Builds a term that already has its token ids, one for each space-separated word in lower case.
// New York becomes the ids of new and york, 120 and 121. The aliases get no ids here, so they need
// no entry in tokenWords.
CustomVocabularyTerm termOf(const std::string &text, std::optional<std::vector<std::string>> aliases = std::nullopt,
                            std::optional<float> minSimilarity = std::nullopt) {
    const std::string lowered = [&] {
        std::string l;
        for (const char c : text)
            l.push_back(static_cast<char>(c == ' ' ? ' ' : std::tolower(c)));
        return l;
    }();
    std::vector<int> tokens;
    std::size_t start = 0;
    while (start < lowered.size()) {
        // For the last word find returns npos, and the minimum turns that into the end of the
        // string. The next start is then past the end, which stops the loop.
        const auto space = std::min(lowered.find(' ', start), lowered.size());
        tokens.push_back(tokenOf(lowered.substr(start, space - start)));
        start = space + 1;
    }
    return CustomVocabularyTerm(text, 10.0F, std::move(aliases), std::nullopt, tokens, minSimilarity);
}

// The pass a rescorer runs: term by term (every rescorer the system builds), or word by word with its
// candidates found by a linear walk over the vocabulary or through a BK-tree.
enum class Pass { termCentric, wordCentricLinear, wordCentricTree };

// The word-centric flag selects the pass, and the presence of a tree selects how that pass finds
// its candidates. The tree is built from the same vocabulary the rescorer receives, so both
// lookups see the same terms. Rescue is off by default to keep its extra candidates out of the
// admission tests.
Rescorer rescorerFor(std::vector<CustomVocabularyTerm> terms, bool rescue = false, Pass pass = Pass::termCentric) {
    const auto vocabulary = testing::vocabularyOf(std::move(terms));
    std::optional<BKTree> tree;
    if (pass == Pass::wordCentricTree)
        tree.emplace(vocabulary.terms);
    return Rescorer(testing::modelFreeSpotter(kBlank), vocabulary,
                    Rescorer::Config(true, 3, 1, 2.0F, 0.0F, 0.0F, rescue), passTokenizer(), pass != Pass::termCentric,
                    std::move(tree));
}

// Lists the candidates in the order they were evaluated, whether or not they were applied in the
// end. The tests compare whole lists, so a change in order or a duplicate candidate fails them as
// well.
std::vector<std::pair<std::string, Origin>> evaluated(const Rescorer &rescorer, const Scene &scene,
                                                      float minSimilarity = 0.5F) {
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(scene.text(), scene.timings(), scene.logProbs(), kFrame,
                                                              4.5F, 0.1, minSimilarity);
    std::vector<std::pair<std::string, Origin>> spans;
    for (const auto &candidate : evidence.candidates)
        spans.emplace_back(candidate.basePhrase, candidate.origin);
    return spans;
}

// The same transcript is scored against two recordings, one containing the term and one containing
// the misheard word, so only the audio can explain the different results.
TEST(RescoringPassesTest, ReplacesASpanOnlyWhenTheAudioSaysTheTerm) {
    const Rescorer rescorer = rescorerFor({termOf("Kubernetes")});
    const std::vector<std::string> words{"we", "deployed", "kubernetis", "yesterday"};
    const Scene heardTerm{words, {"we", "deployed", "kubernetes", "yesterday"}};
    const auto replaced = rescorer.ctcTokenRescore("we  deployed kubernetis yesterday", heardTerm.timings(),
                                                   heardTerm.logProbs(), kFrame, 4.5F, 0.1, 0.5F);
    EXPECT_EQ(replaced.text, "we deployed Kubernetes yesterday");
    EXPECT_TRUE(replaced.wasModified);
    ASSERT_EQ(replaced.replacements.size(), 1U);
    EXPECT_EQ(replaced.replacements[0].originalWord, "kubernetis");

    const Scene heardSpan{words, words};
    const auto kept = rescorer.ctcTokenRescore("we  deployed kubernetis yesterday", heardSpan.timings(),
                                               heardSpan.logProbs(), kFrame, 4.5F, 0.1, 0.5F);
    // The double space of the input is gone although nothing was replaced, and wasModified still
    // reports false: it tells of replacements, not of spacing.
    EXPECT_EQ(kept.text, "we deployed kubernetis yesterday") << "rebuilt from the words";
    EXPECT_FALSE(kept.wasModified);

    // With no log probabilities there is nothing to score, and the input comes back as it was,
    // double space included.
    const auto untouched = rescorer.ctcTokenRescore("whatever  text", heardTerm.timings(), {}, kFrame, 4.5F, 0.1, 0.5F);
    EXPECT_EQ(untouched.text, "whatever  text");
    EXPECT_TRUE(
        rescorer.ctcTokenEvaluateCandidates("x", {}, heardTerm.logProbs(), kFrame, 4.5F, 0.1, 0.5F).candidates.empty());
}

TEST(RescoringPassesTest, AdmissionRulesOnBothSidesOfTheirLimits) {
    using Spans = std::vector<std::pair<std::string, Origin>>;
    const Origin single = Origin::termCentricSingleWord, multi = Origin::termCentricMultiWord;
    // Similarities behind the limits: abc against abcde is 0.6, below the 0.8 asked of such a
    // short span, while abc against abcd is 0.75. Four of eight characters differ between nax yoza
    // and new york, which gives 0.5; nex yoza has three, which gives 0.625. Joined, the bottles
    // differs from thebeatles in two of ten characters, so 0.8 misses the 0.85 needed with a
    // stopword, but the same 0.8 is enough for bigbeatles.
    const struct {
        const char *name;
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::string> transcript;
        float minSimilarity;
        Spans expected;
    } cases[] = {
        {"R7: a stopword is never replaced alone", {termOf("Thea")}, {"the"}, 0.5F, {}},
        {"R7: a near word is", {termOf("Thea")}, {"tha"}, 0.5F, {{"tha", single}}},
        {"R6: 3 of 5 characters needs 0.8", {termOf("abcde")}, {"abc"}, 0.5F, {}},
        {"R6: 3 of 4 characters keeps the floor", {termOf("abcd")}, {"abc"}, 0.5F, {{"abc", single}}},
        {"R1: shorter than the minimum term length", {termOf("ab")}, {"abc"}, 0.0F, {}},
        {"R5: two words need 0.55 (0.5)", {termOf("New York")}, {"nax", "yoza"}, 0.4F, {}},
        {"R5: two words need 0.55 (0.625)", {termOf("New York")}, {"nex", "yoza"}, 0.4F, {{"nex yoza", multi}}},
        {"R5: a higher floor stays", {termOf("New York")}, {"nex", "yoza"}, 0.7F, {}},
        {"multi-word spans only need 0.55",
         {termOf("the beatles")},
         {"the", "bottles"},
         0.5F,
         {{"the bottles", multi}}},
        {"R8: a stopword in a compound needs 0.85", {termOf("thebeatles")}, {"the", "bottles"}, 0.6F, {}},
        {"R8: without one 0.55 is enough", {termOf("bigbeatles")}, {"big", "bottles"}, 0.6F, {{"big bottles", single}}},
        {"R3: already the term", {termOf("Database")}, {"database"}, 0.5F, {}},
        {"R4: another term's alias is left alone, the own alias is not",
         {termOf("Kubernetes", std::vector<std::string>{"kube"}),
          termOf("Database", std::vector<std::string>{"cubes"})},
         {"cubes"},
         0.5F,
         {{"cubes", single}}},
        {"multi-word phase before the single-word phase",
         {termOf("New York", std::vector<std::string>{"newyork"})},
         {"new", "yoza"},
         0.5F,
         {{"new yoza", multi}, {"new yoza", single}}},
        {"two-word compound", {termOf("Database")}, {"data", "base"}, 0.5F, {{"data base", single}}},
        {"three-word compound",
         {termOf("Kubernetes")},
         {"cube", "er", "netes"},
         0.6F,
         {{"cube er netes", single}, {"er netes", single}}},
        {"a term's own floor wins", {termOf("abcd", std::nullopt, 0.9F)}, {"abc"}, 0.5F, {}},
    };
    for (const auto &c : cases) {
        // The audio repeats the transcript because only admission is tested here; whether a
        // candidate would win does not matter.
        const Scene scene{c.transcript, c.transcript};
        EXPECT_EQ(evaluated(rescorerFor(c.terms), scene, c.minSimilarity), c.expected) << c.name;
    }
}

// Repeats those admission rules that both passes share, with every candidate now marked as
// word-centric. The linear walk and the tree must agree unless a case says otherwise.
TEST(RescoringPassesTest, TheWordCentricPassAdmitsByTheSameRulesWithLinearAndTreeCandidates) {
    using Spans = std::vector<std::pair<std::string, Origin>>;
    const Origin word = Origin::wordCentric;
    const struct {
        const char *name;
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::string> transcript;
        float minSimilarity;
        Spans expected;
        std::optional<Spans> throughTree = std::nullopt; // when the tree finds more than the linear walk
    } cases[] = {
        {"R7: a stopword is never replaced alone", {termOf("Thea")}, {"the"}, 0.5F, {}},
        {"R7: a near word is", {termOf("Thea")}, {"tha"}, 0.5F, {{"tha", word}}},
        {"R6: 3 of 5 characters needs 0.8", {termOf("abcde")}, {"abc"}, 0.5F, {}},
        {"R6: 3 of 4 characters keeps the floor", {termOf("abcd")}, {"abc"}, 0.5F, {{"abc", word}}},
        {"R1: shorter than the minimum term length", {termOf("ab")}, {"abc"}, 0.0F, {}},
        {"R5: two words need 0.55 (0.5)", {termOf("New York")}, {"nax", "yoza"}, 0.4F, {}},
        {"R5: two words need 0.55 (0.625)", {termOf("New York")}, {"nex", "yoza"}, 0.4F, {{"nex yoza", word}}},
        {"R5: a higher floor stays", {termOf("New York")}, {"nex", "yoza"}, 0.7F, {}},
        {"R3: already the term", {termOf("Database")}, {"database"}, 0.5F, {}},
        // The tree also finds the term for the phrase "data base" (a second candidate of the same span).
        {"two-word compound",
         {termOf("Database")},
         {"data", "base"},
         0.5F,
         {{"data base", word}},
         Spans{{"data base", word}, {"data base", word}}},
        {"a term's own floor wins", {termOf("abcd", std::nullopt, 0.9F)}, {"abc"}, 0.5F, {}},
    };
    for (const Pass pass : {Pass::wordCentricLinear, Pass::wordCentricTree})
        for (const auto &c : cases) {
            const Scene scene{c.transcript, c.transcript};
            // The tree's own list is used only where a case has one. In the compound case the same
            // span is listed twice, once for each way the term was found.
            const Spans &expected = pass == Pass::wordCentricTree && c.throughTree ? *c.throughTree : c.expected;
            EXPECT_EQ(evaluated(rescorerFor(c.terms, false, pass), scene, c.minSimilarity), expected)
                << c.name << (pass == Pass::wordCentricTree ? " (tree)" : " (linear)");
        }
}

TEST(RescoringPassesTest, EveryPassReplacesOnlyWhatTheAudioSays) {
    const struct {
        const char *name;
        std::vector<CustomVocabularyTerm> terms;
        Scene scene;
        std::string text;
    } cases[] = {
        {"a misheard word",
         {termOf("Kubernetes")},
         {{"we", "deployed", "kubernetis", "yesterday"}, {"we", "deployed", "kubernetes", "yesterday"}},
         "we deployed Kubernetes yesterday"},
        {"the word as heard stays",
         {termOf("Kubernetes")},
         {{"we", "deployed", "kubernetis", "yesterday"}, {"we", "deployed", "kubernetis", "yesterday"}},
         "we deployed kubernetis yesterday"},
        {"a term split in two",
         {termOf("Database")},
         {{"the", "data", "base", "yesterday"}, {"the", "database", "", "yesterday"}},
         "the Database yesterday"},
        {"a two-word term", {termOf("New York")}, {{"big", "nex", "yoza"}, {"big", "new", "york"}}, "big New York"},
        {"nothing resembles a term", {termOf("Kubernetes")}, {{"big", "bottles"}, {"big", "bottles"}}, "big bottles"},
    };
    for (const Pass pass : {Pass::termCentric, Pass::wordCentricLinear, Pass::wordCentricTree})
        for (const auto &c : cases) {
            const Rescorer rescorer = rescorerFor(c.terms, false, pass);
            const auto output = rescorer.ctcTokenRescore(c.scene.text(), c.scene.timings(), c.scene.logProbs(), kFrame,
                                                         4.5F, 0.1, 0.5F);
            EXPECT_EQ(output.text, c.text) << c.name << " (pass " << static_cast<int>(pass) << ")";
            // The scene's text has single spaces, so rebuilding it from its words changes nothing
            // and any difference must come from a replacement. With irregular spacing this
            // comparison would not hold.
            EXPECT_EQ(output.wasModified, output.text != c.scene.text()) << c.name;
            // Checks that the intended pass really ran; equal output text alone would not show it.
            for (const auto &[phrase, origin] : evaluated(rescorer, c.scene))
                EXPECT_EQ(origin == Origin::wordCentric, pass != Pass::termCentric) << c.name << " " << phrase;
        }
}

TEST(RescoringPassesTest, SpotterRescueForSmallVocabulariesOnly) {
    // cubes needs six edits to become kubernetes, so their similarity is 0.4. That is below the
    // 0.5 floor used by evaluated, and the normal passes do not propose the span; only the rescue
    // can.
    const Scene scene{{"we", "cubes", "yesterday"}, {"we", "kubernetes", "yesterday"}};
    std::vector<CustomVocabularyTerm> terms{termOf("Kubernetes")};
    for (const char *filler : {"abcd", "abcde", "data", "base", "beatles", "bottles", "york", "yoza", "netes"})
        terms.push_back(termOf(filler));
    // Ten terms is the largest vocabulary that still gets the rescue, so the count is pinned
    // before testing both sides of the limit.
    ASSERT_EQ(terms.size(), 10U);
    const auto rescued = [&](const std::vector<CustomVocabularyTerm> &vocabulary, bool enabled) {
        const auto spans = evaluated(rescorerFor(vocabulary, enabled), scene);
        return std::count(spans.begin(), spans.end(), std::make_pair(std::string("cubes"), Origin::spotterRescue));
    };
    EXPECT_EQ(rescued(terms, true), 1);
    EXPECT_EQ(rescued(terms, false), 0) << "switched off";
    auto eleven = terms;
    // The added term has nothing to do with the audio; the size of the vocabulary alone turns the
    // rescue off.
    eleven.push_back(termOf("database"));
    EXPECT_EQ(rescued(eleven, true), 0) << "eleven terms";

    const auto output = rescorerFor(terms, true)
                            .ctcTokenRescore(scene.text(), scene.timings(), scene.logProbs(), kFrame, 4.5F, 0.1, 0.5F);
    EXPECT_EQ(output.text, "we Kubernetes yesterday");
}

TEST(RescoringPassesTest, RescueCoverageAndNearestWords) {
    std::vector<Rescorer::WordTiming> words{{"a", 0.0, 0.9, std::nullopt},
                                            {"b", 1.6, 2.0, std::nullopt},
                                            {"c", 2.0, 2.5, std::nullopt},
                                            {"d", 3.5, 4.0, std::nullopt},
                                            {"e", 4.0, 4.5, std::nullopt}};
    // No word overlaps 1.0 to 1.2, so the nearest midpoint decides. The span's own midpoint is
    // 1.1, which is 0.65 from the first word and 0.7 from the second: too far with a limit of 0.5,
    // while a limit of 0.7 accepts the first.
    EXPECT_EQ(Rescorer::wordIndices(words, 1.0, 1.2, 0.5), std::vector<int>{}) << "midpoints 0.45 and 1.8 too far";
    EXPECT_EQ(Rescorer::wordIndices(words, 1.0, 1.2, 0.7), std::vector<int>{0});
    EXPECT_EQ(Rescorer::wordIndices(words, 1.6, 2.0, 0.5), (std::vector<int>{1, 2})) << "touching counts";
    EXPECT_EQ(Rescorer::wordIndices(words, 1.0, 1.0, 0.5), std::vector<int>{});
    // The third and fourth words now overlap each other, and a span ending at 2.06 reaches into
    // both.
    words[2].endTime = 2.1;
    words[3].startTime = 2.05;
    EXPECT_EQ(Rescorer::wordIndices(words, 1.6, 2.06, 0.5), (std::vector<int>{1, 2, 3}));
    // These words are deliberately out of time order. The span 0.5 to 2.2 overlaps the first and
    // third but not the second, and the result stops before the gap because it must be a run of
    // neighbouring indices.
    const std::vector<Rescorer::WordTiming> gap{
        {"x", 0.0, 1.0, std::nullopt}, {"y", 5.0, 6.0, std::nullopt}, {"z", 2.0, 2.5, std::nullopt}};
    EXPECT_EQ(Rescorer::wordIndices(gap, 0.5, 2.2, 0.5), std::vector<int>{0}) << "a gap in the indices ends the run";
    // The midpoints are 0.5, 5.5 and 2.25, so the third word is nearest at 0.75.
    EXPECT_EQ(Rescorer::nearestWord(gap, 3.0), (std::pair<int, double>{2, 0.75}));
    EXPECT_FALSE(Rescorer::nearestWord({}, 1.0));
}

TEST(RescoringPassesTest, EvidenceListsEveryEvaluatedCandidateWithItsOutcome) {
    // "new york" is heard; the two-word term and its one-word alias both claim the words.
    const Rescorer rescorer =
        rescorerFor({termOf("New York", std::vector<std::string>{"newyork"}), termOf("Yoza", std::nullopt)});
    const Scene scene{{"new", "yoza", "nax"}, {"new", "york", "nax"}};
    const auto evidence =
        rescorer.ctcTokenEvaluateCandidates("new yoza nax", scene.timings(), scene.logProbs(), kFrame, 4.5F, 0.1, 0.5F);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"new", "yoza", "nax"}));
    // Stops the test here if there are too few candidates, since the first two are read by index
    // below.
    ASSERT_GE(evidence.candidates.size(), 2U);
    int applied = 0;
    for (std::size_t i = 0; i < evidence.candidates.size(); ++i) {
        const auto &candidate = evidence.candidates[i];
        // The id of a candidate is its position in the list, so it can be used as an index.
        EXPECT_EQ(candidate.candidateID, static_cast<int>(i));
        applied += candidate.legacyOutcome == Outcome::applied;
        // A phrase that could not be placed in the text has no range. When there is one, it must
        // cut out exactly the candidate's phrase.
        if (candidate.baseTextUTF8Range) {
            EXPECT_EQ(Rescorer::substring(evidence.baseText, *candidate.baseTextUTF8Range), candidate.basePhrase);
        }
    }
    EXPECT_EQ(applied, 1);
    // Both candidates cover new yoza. The two-word term is evaluated first and wins, and the
    // candidate from the alias stays in the list with the reason it lost.
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, Outcome::applied);
    EXPECT_EQ(evidence.candidates[1].legacyOutcome, Outcome::supersededByOverlap);
    EXPECT_EQ(evidence.candidates[1].matchedAlias, "newyork");
}

} // namespace rescoring_passes_test
} // namespace
} // namespace sonvale
