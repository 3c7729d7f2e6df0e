/*
 * Checks each listed DiarizerError factory against the kind, the exact message and the shared
 * error domain it should carry. All cases sit in one table and pass through the same three checks,
 * so a new error needs only a new row.
 */
#include "Sonvale/Shared/DiarizerError.hpp"

#include <gtest/gtest.h>

using sonvale::DiarizerError;
using sonvale::DiarizerErrorCode;

TEST(DiarizerError, Messages) {
    struct Case {
        DiarizerError error;
        DiarizerErrorCode kind;
        const char *description;
    };
    // The empty detail shows that the prefix keeps its colon and trailing space when there is
    // nothing to add.
    const Case cases[] = {
        {DiarizerError::processingFailed("boom"), DiarizerErrorCode::processingFailed, "Processing failed: boom"},
        {DiarizerError::processingFailed(""), DiarizerErrorCode::processingFailed, "Processing failed: "},
        {DiarizerError::notInitialized(), DiarizerErrorCode::notInitialized,
         "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), DiarizerErrorCode::modelDownloadFailed,
         "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), DiarizerErrorCode::modelCompilationFailed,
         "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), DiarizerErrorCode::embeddingExtractionFailed,
         "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), DiarizerErrorCode::invalidAudioData, "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), DiarizerErrorCode::memoryAllocationFailed,
         "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), DiarizerErrorCode::invalidArrayBounds,
         "Array bounds exceeded for zero-copy view."},
    };
    for (const auto &c : cases) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind) << c.description;
        EXPECT_EQ(c.error.domain(), DiarizerError::errorDomain);
    }
}
