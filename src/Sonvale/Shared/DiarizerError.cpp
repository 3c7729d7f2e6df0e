/*
 * Builds the diarizer's errors, pairing a code with its message text in one factory per kind. The
 * factories go through the private constructor, so calling code picks a kind by name and can't
 * combine a code with another kind's text. processingFailed() alone adds words from its caller.
 */
#include "Sonvale/Shared/DiarizerError.hpp"

namespace sonvale {

// The enumerator is stored as the base error's integer code, and kind() later casts that integer
// back.
DiarizerError::DiarizerError(DiarizerErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

DiarizerError DiarizerError::processingFailed(const std::string &message) {
    // The braced return needs this constructor to stay non-explicit.
    return {DiarizerErrorCode::processingFailed, "Processing failed: " + message};
}

DiarizerError DiarizerError::notInitialized() {
    return {DiarizerErrorCode::notInitialized, "Diarization system not initialized. Call initialize() first."};
}

DiarizerError DiarizerError::modelDownloadFailed() {
    return {DiarizerErrorCode::modelDownloadFailed, "Failed to download required models."};
}

DiarizerError DiarizerError::modelCompilationFailed() {
    return {DiarizerErrorCode::modelCompilationFailed, "Failed to compile CoreML models."};
}

DiarizerError DiarizerError::embeddingExtractionFailed() {
    return {DiarizerErrorCode::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."};
}

DiarizerError DiarizerError::invalidAudioData() {
    return {DiarizerErrorCode::invalidAudioData, "Invalid audio data provided."};
}

DiarizerError DiarizerError::memoryAllocationFailed() {
    return {DiarizerErrorCode::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."};
}

DiarizerError DiarizerError::invalidArrayBounds() {
    return {DiarizerErrorCode::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
}

} // namespace sonvale
