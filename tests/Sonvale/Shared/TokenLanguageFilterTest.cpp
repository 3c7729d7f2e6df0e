/*
 * Checks how a token is picked from a model's candidates by writing system. matches decides
 * whether a text fits a script; filterTopK looks up each candidate id in the vocabulary, passes
 * over those that do not fit, and returns the best remaining one with its softmax probability. The
 * last test covers the language codes and the script each language maps to.
 */
#include "Sonvale/Shared/TokenLanguageFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using sonvale::Language;
using sonvale::Script;
using sonvale::TokenLanguageFilter;

namespace {

// Ids 1 and 6 hold no letters and so fit every script. Id 77, used below as an unknown id, must
// stay out of this table.
const std::unordered_map<int, std::string> kVocabulary{
    {1, "\u2581"},                   // bare word-start mark
    {2, "\u2581hello"},              // Latin
    {3, "\u2581\u043F\u0440\u0438"}, // Cyrillic "при"
    {4, "\u03BA\u03B1\u03BB"},       // Greek "καλ"
    {5, "\u0434\u0430"},             // Cyrillic "да"
    {6, "12,"},                      // digits and punctuation
    {9, "world"},                    // Latin
};

} // namespace

TEST(TokenLanguageFilter, ScriptMembership) {
    struct Case {
        const char *text;
        bool latin, cyrillic, greek;
    };
    // Text without letters fits every script, but one Latin word is enough to rule out the others.
    // Control characters such as tab and newline rule out all three, even beside Latin letters.
    const Case cases[] = {
        {"", true, true, true},
        {"2024, ok?", true, false, false},
        {"12 + 3 = 15!", true, true, true},
        {"\u00E9t\u00E9 \u0142\u00F3d\u017A", true, false, false}, // Latin-1 and Latin Extended-A
        {"e\u0301", true, false, false},                           // combining accent after a letter
        {"\u0441\u043B\u043E\u0432\u043E", false, true, false},
        {"\u1F00\u03B8\u03B7\u03BD\u03B1", false, false, true},
        {"\u0301", true, false, true}, // a lone combining mark
        {"tab\there", false, false, false},
        {"line\n", false, false, false},
        {"\u4E2D", false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(TokenLanguageFilter, PicksBestCandidateInScriptWithSoftmaxOverAllCandidates) {
    // Token 5 has the higher logit but is Cyrillic, so 9 is picked. Its probability still counts
    // both: e^1 / (e^2 + e^1), about 0.269. Over the Latin candidates alone it would be 1.
    const auto choice = TokenLanguageFilter::filterTopK({5, 9}, {2.0f, 1.0f}, kVocabulary, Script::latin);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->tokenId, 9);
    EXPECT_NEAR(choice->probability, std::exp(-1.0) / (1 + std::exp(-1.0)), 1e-6);
}

TEST(TokenLanguageFilter, CandidateSelectionCases) {
    struct Case {
        const char *name;
        std::vector<int> ids;
        std::vector<float> logits;
        Script script;
        std::optional<int> want;
    };
    // Ids and logits are paired by position up to the shorter list. With ids {3, 9} and one logit
    // only token 3 is looked at, and it is Cyrillic, so nothing is chosen although 9 would have
    // fitted.
    const Case cases[] = {
        {"all in the wrong script", {3, 5}, {1.0f, 0.5f}, Script::latin, std::nullopt},
        {"bare mark passes any script", {2, 1}, {3.0f, 1.0f}, Script::greek, 1},
        {"digits pass every script", {2, 6}, {3.0f, 1.0f}, Script::cyrillic, 6},
        {"equal logits keep the first", {3, 5}, {1.0f, 1.0f}, Script::cyrillic, 3},
        {"unknown ids are skipped", {77, 9}, {5.0f, 1.0f}, Script::latin, 9},
        {"greatest logit wins, not the first", {9, 2}, {1.0f, 4.0f}, Script::latin, 2},
        {"extra ids beyond the logits are ignored", {3, 9}, {1.0f}, Script::latin, std::nullopt},
        {"extra logits beyond the ids are ignored", {9}, {1.0f, 9.0f}, Script::latin, 9},
        {"no candidates", {}, {}, Script::latin, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto choice = TokenLanguageFilter::filterTopK(c.ids, c.logits, kVocabulary, c.script);
        // A missing choice is turned into an empty optional, so that one comparison covers both
        // outcomes.
        EXPECT_EQ(choice ? std::optional<int>(choice->tokenId) : std::nullopt, c.want) << c.name;
    }
}

TEST(TokenLanguageFilter, ProbabilityOnlyOverCommonPrefixAndZeroWhenUndefined) {
    // The ignored extra logit (9.0) does not enter the softmax.
    EXPECT_FLOAT_EQ(TokenLanguageFilter::filterTopK({9}, {1.0f, 9.0f}, kVocabulary, Script::latin)->probability, 1.0f);
    // An infinite logit leaves the softmax without a defined value, as infinity over infinity or
    // zero over zero. The token is still returned, and its probability must be 0 and not NaN.
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(TokenLanguageFilter::filterTopK({9, 2}, {infinity, 1.0f}, kVocabulary, Script::latin)->probability, 0.0f);
    EXPECT_EQ(TokenLanguageFilter::filterTopK({9}, {-infinity}, kVocabulary, Script::latin)->probability, 0.0f);
}

TEST(Language, CodesAndScripts) {
    EXPECT_EQ(sonvale::allLanguages.size(), 28u);
    EXPECT_EQ(sonvale::allLanguages.front(), Language::english);
    // Codes are matched by case: "EN" is refused although the lower-case codes are known.
    EXPECT_EQ(sonvale::languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(sonvale::languageFromRawValue(""), std::nullopt);
    EXPECT_EQ(sonvale::languageFromRawValue("sr"), Language::serbian);
    EXPECT_EQ(sonvale::script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(sonvale::script(Language::greek), Script::greek);
    EXPECT_EQ(sonvale::script(Language::bosnian), Script::latin);
    // Each language must come back from its own code, so two languages sharing a code would fail
    // here.
    for (const auto language : sonvale::allLanguages)
        EXPECT_EQ(sonvale::languageFromRawValue(sonvale::rawValue(language)), language) << sonvale::rawValue(language);
}
