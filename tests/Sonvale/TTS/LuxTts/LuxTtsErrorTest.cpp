/*
 * Checks that each error factory yields the right message, kind and domain. One table holds an
 * error from each factory under test beside the kind and the full text wanted, and a single loop
 * compares them. The texts are compared whole, so rewording a message means changing its row here
 * too.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

TEST(LuxTtsError, MessagesPutTheirPayloadsInPlace) {
    struct Case {
        LuxTtsError error;
        LuxTtsErrorCode kind;
        const char *message;
    };
    // Factories with two payloads get two different values, so swapped arguments would show:
    // degenerateDuration(3, 4) must put 3 at the features length and 4 at the token count.
    const Case cases[] = {
        {LuxTtsError::downloadFailed("offline"), LuxTtsErrorCode::downloadFailed,
         "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("ane/FmDecoder.mlmodelc"), LuxTtsErrorCode::modelFileNotFound,
         "LuxTTS model file not found: ane/FmDecoder.mlmodelc"},
        {LuxTtsError::corruptedModel("gpu/TextEncoder.mlmodelc", "bad program"), LuxTtsErrorCode::corruptedModel,
         "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: bad program"},
        {LuxTtsError::tokenizerFailed("duplicate token: a"), LuxTtsErrorCode::tokenizerFailed,
         "LuxTTS tokenizer failure: duplicate token: a"},
        {LuxTtsError::invalidPromptAudio("no samples"), LuxTtsErrorCode::invalidPromptAudio,
         "LuxTTS prompt audio invalid: no samples"},
        {LuxTtsError::inputTooLong("features length 1100 > 1024"), LuxTtsErrorCode::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1100 > 1024"},
        {LuxTtsError::degenerateDuration(3, 4), LuxTtsErrorCode::degenerateDuration,
         "LuxTTS duration estimate is degenerate: features length 3 < token count 4 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("FmDecoder step 2", "no v output"), LuxTtsErrorCode::inferenceFailed,
         "LuxTTS inference failed at FmDecoder step 2: no v output"},
        {LuxTtsError::notInitialized(), LuxTtsErrorCode::notInitialized,
         "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto &c : cases) {
        // Wrapping what() in a string makes this compare characters; two plain char pointers would
        // be compared by address.
        EXPECT_EQ(std::string(c.error.what()), c.message);
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.domain(), LuxTtsError::errorDomain);
    }
}

} // namespace
} // namespace sonvale
