/*
 * Pins the wording of the Chatterbox errors and the size and case handling of the language lists.
 * Both tests are plain table checks on static functions and share no state, so a changed message
 * or a newly supported language has to be changed here as well.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

TEST(ChatterboxErrorTest, DescriptionsReadAsSpecified) {
    // The seconds in the first message come from the budget, not from the 520 generated tokens:
    // 466 tokens at 25 per second are 18.64 s, printed as 18.6.
    const std::vector<std::pair<ChatterboxError, std::string>> cases{
        {ChatterboxError::generationTooLong(520, 466),
         "Generated 520 speech tokens but the usable budget is 466 \u2248 18.6 s of audio (the flow bucket minus the "
         "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::textTooLong(240, 220),
         "Text tokenizes to 240 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
         "conditioning); split the text"},
        {ChatterboxError::unsupportedLanguage("zh"),
         "Chatterbox language 'zh' is not supported by the Sonvale frontend yet (needs language-specific text "
         "preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"},
        {ChatterboxError::malformedAsset("x"), "Chatterbox asset is malformed: x"},
        {ChatterboxError::downloadFailed("m"), "Chatterbox download failed: m"},
        {ChatterboxError::modelNotFound("m"), "Chatterbox model not found: m"},
        {ChatterboxError::processingFailed("m"), "Chatterbox synthesis failed: m"},
    };
    for (const auto &[error, text] : cases)
        EXPECT_EQ(std::string(error.what()), text);
    // The kind is readable apart from the text, so a caller can branch on it without parsing the
    // message.
    EXPECT_EQ(ChatterboxError::malformedAsset("x").kind(), ChatterboxErrorCode::malformedAsset);
}

TEST(ChatterboxErrorTest, LanguageListsAndLetterCase) {
    // These 18 are as many as the codes spelled out in the unsupportedLanguage message above.
    EXPECT_EQ(ChatterboxConstants::supportedLanguages().size(), 18U);
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages().size(), 5U);
    for (const auto *code : {"EN", "En", "en", "sw"})
        EXPECT_TRUE(ChatterboxConstants::isSupported(code)) << code;
    for (const auto *code : {"zh", "ru", "", "xx"})
        EXPECT_FALSE(ChatterboxConstants::isSupported(code)) << code;
}

} // namespace
} // namespace sonvale
