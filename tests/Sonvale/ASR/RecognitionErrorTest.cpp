/*
 * Pins down the text, kind and domain of the errors built by the ASRError factories, and shows
 * that a wrapped exception can be taken out again and that such an error can be caught as the
 * platform's base error.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using sonvale::ASRError;
using sonvale::ASRErrorCode;

TEST(ASRError, Messages) {
    // The factories that wrap a failure append its what() text, so X has to appear at the end of
    // their messages.
    const auto wrapped = std::make_exception_ptr(std::runtime_error("X"));
    struct Case {
        ASRError error;
        ASRErrorCode kind;
        const char *description;
    };
    // unsupportedPlatform passes its text through without a prefix, so an empty text gives an
    // empty message, while processingFailed keeps its prefix even then.
    const Case cases[] = {
        {ASRError::processingFailed("decoder stalled"), ASRErrorCode::processingFailed,
         "ASR processing failed: decoder stalled"},
        {ASRError::processingFailed(""), ASRErrorCode::processingFailed, "ASR processing failed: "},
        {ASRError::unsupportedPlatform("Needs 16 GB"), ASRErrorCode::unsupportedPlatform, "Needs 16 GB"},
        {ASRError::unsupportedPlatform(""), ASRErrorCode::unsupportedPlatform, ""},
        {ASRError::streamingConversionFailed(wrapped), ASRErrorCode::streamingConversionFailed,
         "Streaming audio conversion failed: X"},
        {ASRError::fileAccessFailed("/tmp/a.wav", wrapped), ASRErrorCode::fileAccessFailed,
         "Failed to access audio file at /tmp/a.wav: X"},
        {ASRError::encoderInstantiationFailed("E5"), ASRErrorCode::encoderInstantiationFailed,
         "Encoder ANE program failed to instantiate: E5"},
        {ASRError::notInitialized(), ASRErrorCode::notInitialized,
         "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), ASRErrorCode::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), ASRErrorCode::modelLoadFailed, "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), ASRErrorCode::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto &c : cases) {
        // This compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind) << c.description;
        EXPECT_EQ(c.error.domain(), ASRError::errorDomain);
    }
}

TEST(ASRError, WrappedFailureStaysReachable) {
    const auto error = ASRError::fileAccessFailed("/tmp/a.wav", std::make_exception_ptr(std::out_of_range("gone")));
    // Expecting out_of_range rather than a base class shows that the exception's own type survives
    // the wrapping.
    EXPECT_THROW(std::rethrow_exception(error.underlying()), std::out_of_range);
    EXPECT_THROW(throw ASRError::notInitialized(), sonvale::platform::Error);
}
