/*
 * Tests the mapping between languages and their two-letter codes in both directions, and that
 * normalize hands its input back unchanged when the library has no answer for it.
 */
#include "Sonvale/TTS/Shared/NemoTextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace sonvale {
namespace {

using Language = NemoTextNormalizer::Language;

TEST(NemoTextNormalizer, LanguagesAndTheirCodes) {
    const std::pair<Language, const char *> languages[] = {
        {Language::english, "en"}, {Language::mandarin, "zh"}, {Language::japanese, "ja"}, {Language::french, "fr"},
        {Language::spanish, "es"}, {Language::german, "de"},   {Language::hindi, "hi"},
    };
    // Seven different values show that no language is listed twice in the table.
    std::unordered_set<Language> distinct;
    for (const auto &[language, code] : languages) {
        EXPECT_EQ(NemoTextNormalizer::rawValue(language), code);
        EXPECT_EQ(NemoTextNormalizer::language(code), language);
        distinct.insert(language);
    }
    EXPECT_EQ(distinct.size(), 7u);
    // Codes match exactly: other case, a longer or shorter form and a trailing blank are all
    // refused.
    for (const char *code : {"EN", "eng", "e", "", "it", "en "})
        EXPECT_EQ(NemoTextNormalizer::language(code), std::nullopt) << code;
    EXPECT_TRUE(NemoTextNormalizer::isAvailable());
}

TEST(NemoTextNormalizer, InputBackWhenTheLibraryAnswersNothing) {
    // The byte 0xFF never occurs in UTF-8. The blank after it also ends the hex escape, which
    // would otherwise take in the "a" of "apples".
    const std::string invalid = "I have 2 \xFF apples.";
    for (Language language : {Language::english, Language::hindi})
        EXPECT_EQ(NemoTextNormalizer::normalize(invalid, language), invalid);
    // Text the grammars do not recognize (blanks only) comes back as it is, in every language.
    EXPECT_EQ(NemoTextNormalizer::normalize("  \t", Language::german), "  \t");
}

} // namespace
} // namespace sonvale
