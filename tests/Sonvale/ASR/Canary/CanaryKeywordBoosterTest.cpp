/*
 * Runs the keyword booster over scripted models and checks how spotted terms change a transcript.
 * A test states which tokens are heard at which frames; the CTC head turns that into logits, the
 * spotter looks for the terms' token ids in them, and the booster replaces similar words or
 * inserts the term at its time. The audio is silence, so detections come from the script alone. A
 * setup's fields must be filled in before booster() is called, because the models are built from
 * them there. The last two tests check term tokenization and text normalization, which need no
 * audio.
 */
#include "Sonvale/ASR/Canary/CanaryKeywordBooster.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace sonvale {
namespace {

namespace ml = platform::ml;
using testing::ScriptedModel;

constexpr int kClasses = 16;
// The blank is the last class, 15, so the letter tokenizer's ids 0 to 14 never collide with it.
constexpr int kBlank = kClasses - 1;
constexpr std::int64_t kFrames = 188;
constexpr std::size_t kAudioSamples = 240000; // 15 s: one model window, frames of 0.08 s

struct Heard {
    int token;
    // Under a softmax over the 16 classes, 12 gives the token a probability of about 0.9999, while
    // 4 gives 54.6 / (54.6 + 15), about 0.78: still the likeliest class, but a weaker detection.
    float loudness = 12.0F; // the token's score against 0 for every other class
};
using Spoken = std::map<std::int64_t, Heard>;

// A CTC head that hears `spoken` tokens at their frames and the blank everywhere else.
std::shared_ptr<ScriptedModel> hearing(const Spoken &spoken) {
    // The script is captured by value because the model outlives the caller's map. The inputs are
    // ignored, so neither audio nor mel features affect what is heard.
    return std::make_shared<ScriptedModel>(
        ml::MLModelDescription{}, [spoken](const ScriptedModel::Arrays &, std::size_t) {
            std::vector<float> logits(static_cast<std::size_t>(kFrames * kClasses), 0.0F);
            for (std::int64_t t = 0; t < kFrames; ++t) {
                const auto heard = spoken.find(t);
                // A frame missing from the script hears the blank at full loudness, which also
                // separates the tokens of a term.
                const Heard loud = heard == spoken.end() ? Heard{kBlank} : heard->second;
                // The logits are flat, one row of classes per frame: token 5 at frame 40 is
                // element 40 × 16 + 5 = 645.
                logits[static_cast<std::size_t>(t * kClasses + loud.token)] = loud.loudness;
            }
            return ScriptedModel::Arrays{{"ctc_head_raw_output", testing::arrayOf({1, kFrames, kClasses}, logits)}};
        });
}

// The features stay without meaning, as the scripted head does not read them; the length declares
// all 188 frames as filled.
std::shared_ptr<ScriptedModel> melFrontEnd() {
    return std::make_shared<ScriptedModel>(ml::MLModelDescription{}, [](const ScriptedModel::Arrays &, std::size_t) {
        return ScriptedModel::Arrays{
            {"melspectrogram_features", ml::MLMultiArray({1, 8, kFrames}, ml::MLMultiArrayDataType::float32)},
            {"mel_length", testing::arrayOf({1}, {static_cast<float>(kFrames)}, ml::MLMultiArrayDataType::int32)}};
    });
}

// Letters as single tokens: "a" … "o" are 0 … 14, the word mark is 14 too (never spoken here).
CtcTokenizer letterTokenizer() {
    std::unordered_map<std::string, int> vocab{{"\u2581", 14}};
    // The loop covers "a" to "n" as 0 to 13, which leaves 14 to the word mark alone.
    for (int k = 0; k < 14; ++k)
        vocab[std::string(1, static_cast<char>('a' + k))] = k;
    // Without merges each letter stays a token of its own, so expected ids can be spelled out by
    // hand.
    return CtcTokenizer(std::make_shared<const BpeTokenizer>(vocab, std::vector<BpeTokenizer::Merge>{},
                                                             std::unordered_map<std::string, int>{}));
}

struct BoosterSetup {
    Spoken spoken;
    float minSimilarity = 0.8F;
    bool insertOnMiss = false;
    float insertScoreFloor = -1.0F;

    // Builds a new booster from the current fields on each call; changing a field later does not
    // affect one already built.
    CanaryKeywordBooster booster() const {
        CtcKeywordSpotter spotter(
            CtcModels(melFrontEnd(), hearing(spoken), CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m),
            kBlank);
        return CanaryKeywordBooster(spotter, letterTokenizer(), -3.0F, minSimilarity, 0.97F, insertOnMiss,
                                    insertScoreFloor);
    }
};

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5F, -12.0F, 0.52F, 0.54F, 2};
}

// Weight, aliases and token ids are left absent. The CTC ids are given outright because names such
// as "Brown Fax" have letters outside the tokenizer's vocabulary.
CustomVocabularyTerm term(const std::string &text, std::vector<int> ctcIds) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ctcIds));
}

const std::vector<float> kAudio(kAudioSamples, 0.0F);

TEST(CanaryKeywordBoosterTest, SpottedTermReplacesTheMostSimilarWords) {
    BoosterSetup setup;
    // The two tokens of the term in order, at 3.2 s and 3.36 s, with a blank frame between them.
    // "brown fox" differs from the term in one character of nine, close enough for the minimum of
    // 0.8.
    setup.spoken = {{40, {5}}, {42, {6}}};
    const auto result = setup.booster().boost("the quick brown fox", kAudio, vocabularyOf({term("Brown Fax", {5, 6})}));
    EXPECT_EQ(result.text, "the quick Brown Fax");
    EXPECT_EQ(result.detected, std::vector<std::string>{"Brown Fax"});
    EXPECT_EQ(result.applied, std::vector<std::string>{"Brown Fax"});
}

// In the two-word case "Fax" comes first both in the vocabulary and in time, yet "Brown Fax" is
// handled first. Were "Fax" to go first, it would take "fox", two of whose three letters match, at
// the minimum of 0.6, and spoil the longer match. Once "Brown Fax" is in the text, "Fax" counts as
// written already, so it is detected but not applied.
TEST(CanaryKeywordBoosterTest, EditCases) {
    const struct {
        const char *name;
        std::string transcript;
        std::vector<CustomVocabularyTerm> terms;
        Spoken spoken;
        bool insertOnMiss;
        float minSimilarity;
        std::string text;
        std::vector<std::string> detected, applied;
    } cases[] = {
        {"nothing spotted keeps the text exactly",
         "  the  quick fox ",
         {term("Brown Fax", {5, 6})},
         {},
         true,
         0.8F,
         "  the  quick fox ",
         {},
         {}},
        {"a spotted term already written, even inside a word, rebuilds the spacing only",
         " the  firefox ran ",
         {term("Fox", {7})},
         {{20, {7}}},
         true,
         0.5F,
         "the firefox ran",
         {"Fox"},
         {}},
        {"two-word terms go before one-word terms",
         "a brown fox ran",
         {term("Fax", {9}), term("Brown Fax", {5, 6})},
         {{30, {9}}, {60, {5}}, {62, {6}}},
         false,
         0.6F,
         "a Brown Fax ran",
         {"Brown Fax", "Fax"},
         {"Brown Fax"}},
        {"a near-exact window is left alone, and the term inserted at its time",
         "one two Brown, Fax. three",
         {term("Brown Fax", {5, 6})},
         {{70, {5}}, {72, {6}}},
         true,
         0.8F,
         "one two Brown Fax Brown, Fax. three",
         {"Brown Fax"},
         {"Brown Fax"}},
        {"an empty transcript gets no insertion",
         "",
         {term("Brown Fax", {5, 6})},
         {{70, {5}}, {72, {6}}},
         true,
         0.8F,
         "",
         {"Brown Fax"},
         {}},
        {"a dissimilar transcript without insertion is unchanged but for spacing",
         "one  two",
         {term("Brown Fax", {5, 6})},
         {{70, {5}}, {72, {6}}},
         false,
         0.8F,
         "one two",
         {"Brown Fax"},
         {}},
        {"a detection below the minimum score does not count",
         "one  two",
         {term("Brown Fax", {5, 6})},
         {{70, {5}}},
         true,
         0.8F,
         "one  two",
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BoosterSetup setup;
        setup.spoken = c.spoken;
        setup.insertOnMiss = c.insertOnMiss;
        setup.minSimilarity = c.minSimilarity;
        // Where a term is inserted, its start time sets the place: frame 70 is 5.6 s of 15 s, or
        // 0.373 of the way, and 0.373 × 5 words is 1.87, which lands before the third word.
        const auto result = setup.booster().boost(c.transcript, kAudio, vocabularyOf(c.terms));
        // Spacing shows which path ran: without a detection the transcript comes back untouched,
        // while any detection rebuilds it with single spaces.
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.detected, c.detected);
        EXPECT_EQ(result.applied, c.applied);
    }
}

TEST(CanaryKeywordBoosterTest, InsertionFollowsTheStrongestDetectionsTime) {
    // Heard weakly early and strongly late: the candidate keeps the late start time.
    BoosterSetup setup;
    // Were the early detection kept, 20 × 0.08 s of 15 s would be about 0.11 of the way and put
    // the term near the first word, so the position tells which one won.
    setup.spoken = {{20, {5, 4.0F}}, {22, {6, 4.0F}}, {150, {5}}, {152, {6}}};
    setup.insertOnMiss = true;
    const auto result =
        setup.booster().boost("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10", kAudio, vocabularyOf({term("Brown Fax", {5, 6})}));
    // 150 × 0.08 s of 15 s is 0.8 of the way: before the ninth word.
    EXPECT_EQ(result.text, "w1 w2 w3 w4 w5 w6 w7 w8 Brown Fax w9 w10");
}

TEST(CanaryKeywordBoosterTest, TokenizesOnlyTermsWithoutCtcIds) {
    BoosterSetup setup;
    auto vocabulary =
        vocabularyOf({term("Keep", {1, 2}), CustomVocabularyTerm("Bad Cab", 2.0F, std::vector<std::string>{"bc"},
                                                                 std::vector<int>{7}, std::nullopt, 0.9F)});
    // Differs from the helper's −12, so the check below shows that the caller's own value is
    // carried over.
    vocabulary.minCtcScore = -4.0F;
    const auto tokenized = setup.booster().tokenized(vocabulary);
    EXPECT_EQ(tokenized.minCtcScore, -4.0F);
    EXPECT_EQ(tokenized.minTermLength, 2);
    // Stops the test here on a wrong count, as the lines below index both terms.
    ASSERT_EQ(tokenized.terms.size(), 2U);
    EXPECT_EQ(tokenized.terms[0], vocabulary.terms[0]);
    const auto &filled = tokenized.terms[1];
    EXPECT_EQ(filled.text(), "Bad Cab");
    EXPECT_EQ(filled.weight(), 2.0F);
    EXPECT_EQ(filled.aliases(), std::vector<std::string>{"bc"});
    EXPECT_EQ(filled.tokenIds(), std::vector<int>{7});
    // The text is lowercased and each word gets a leading mark: 14 1 0 3 is "▁bad" and 14 2 0 1 is
    // "▁cab".
    EXPECT_EQ(filled.ctcTokenIds(), (std::vector<int>{14, 1, 0, 3, 14, 2, 0, 1}));
    EXPECT_EQ(filled.textLowercased(), "bad cab");
    EXPECT_EQ(filled.minSimilarity(), std::nullopt);
}

TEST(CanaryKeywordBoosterTest, NormalizeLowersAndDropsPunctuationOnly) {
    // Punctuation is removed without leaving a space, so a hyphenated or apostrophized word
    // becomes one word; the underscore counts as punctuation, and lowercasing reaches beyond ASCII
    // (Ç to ç).
    EXPECT_EQ(CanaryKeywordBooster::normalize("Brown-Fax\u2019s (NEW)! \u00abÇa\u00bb_x"), "brownfaxs new çax");
    // Plus, equals and dollar signs are symbols in Unicode, not punctuation, and stay.
    EXPECT_EQ(CanaryKeywordBooster::normalize("a+b = $5"), "a+b = $5");
}

} // namespace
} // namespace sonvale
