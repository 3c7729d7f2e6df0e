/*
 * Pins the wording and code of StyleTTS2 errors together with the token limits that they quote. A
 * table pairs an error from each listed factory function with its code and full message, and one
 * loop compares them. A second test ties the chunk length to the largest bucket, so changing one
 * limit without the other fails here.
 */
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace styletts2_error_test {

TEST(StyleTTS2Error, EveryCaseReadsItsFixedMessage) {
    struct Case {
        StyleTTS2Error error;
        StyleTTS2ErrorCode kind;
        const char *message;
    };
    // textTooLong prints the limit it is given, whereas noBucketAvailable takes only the count and
    // prints 256 by itself. The row with 60 shows that this text does not depend on how the count
    // compares with the limit.
    const Case cases[] = {
        {StyleTTS2Error::modelFileNotFound("bert.mlmodelc"), StyleTTS2ErrorCode::modelFileNotFound,
         "StyleTTS2 model file not found: bert.mlmodelc"},
        {StyleTTS2Error::corruptedModel("decoder", "bad weights"), StyleTTS2ErrorCode::corruptedModel,
         "StyleTTS2 model appears corrupted: decoder (bad weights)"},
        {StyleTTS2Error::downloadFailed("x"), StyleTTS2ErrorCode::downloadFailed, "StyleTTS2 download failed: x"},
        {StyleTTS2Error::unsupportedReferenceAudio("empty"), StyleTTS2ErrorCode::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: empty"},
        {StyleTTS2Error::textTooLong(300, 256), StyleTTS2ErrorCode::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300), StyleTTS2ErrorCode::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::noBucketAvailable(60), StyleTTS2ErrorCode::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 60 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("why"), StyleTTS2ErrorCode::phonemizationFailed,
         "StyleTTS2 phonemization failed: why"},
        {StyleTTS2Error::inferenceFailed("bert", "missing output value(s)"), StyleTTS2ErrorCode::inferenceFailed,
         "StyleTTS2 bert inference failed: missing output value(s)"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 5]"),
         StyleTTS2ErrorCode::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 5]"},
        {StyleTTS2Error::notInitialized(), StyleTTS2ErrorCode::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto &c : cases) {
        // Whole messages are compared, so any change of wording has to be repeated in the table.
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    }
}

// A full chunk of 255 phonemes plus one pad id makes 256 tokens, which just fills the last bucket;
// a limit of 256 would make 257 and fit none.
TEST(StyleTTS2Constants, ChunkLimitLeavesRoomForThePadInTheLargestBucket) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
    // Ascending order is what makes back() the largest bucket in the next check.
    EXPECT_TRUE(
        std::is_sorted(StyleTTS2Constants::bucketTokenSizes.begin(), StyleTTS2Constants::bucketTokenSizes.end()));
    EXPECT_EQ(StyleTTS2Constants::bucketTokenSizes.back(), 256);
}

} // namespace styletts2_error_test
} // namespace
} // namespace sonvale
