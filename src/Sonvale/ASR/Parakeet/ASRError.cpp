/*
 * Builds the recognition errors, pairing a code with its message text in one named function per
 * failure. The constructor is private, so code that reports a failure goes through these functions
 * and the wording stays in one place.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"

namespace sonvale {

// The enumerator's number becomes the base error's code and kind() casts it back, so reordering
// ASRErrorCode changes the codes that callers see.
ASRError::ASRError(ASRErrorCode kind, std::string description, std::exception_ptr underlying)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description), std::move(underlying)) {}

ASRError ASRError::processingFailed(const std::string &message) {
    return {ASRErrorCode::processingFailed, "ASR processing failed: " + message};
}

// The message is passed on as it is, without a prefix, so it must make sense alone.
ASRError ASRError::unsupportedPlatform(const std::string &message) {
    return {ASRErrorCode::unsupportedPlatform, message};
}

// The cause is used twice: its description goes into the text, and the exception itself is kept as
// the underlying error.
ASRError ASRError::streamingConversionFailed(std::exception_ptr error) {
    return {ASRErrorCode::streamingConversionFailed, "Streaming audio conversion failed: " + platform::describe(error),
            error};
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path &file, std::exception_ptr error) {
    return {ASRErrorCode::fileAccessFailed,
            "Failed to access audio file at " + file.string() + ": " + platform::describe(error), error};
}

ASRError ASRError::encoderInstantiationFailed(const std::string &message) {
    return {ASRErrorCode::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message};
}

ASRError ASRError::notInitialized() {
    return {ASRErrorCode::notInitialized, "AsrManager not initialized. Call initialize() first."};
}

ASRError ASRError::invalidAudioData() {
    return {ASRErrorCode::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}

ASRError ASRError::modelLoadFailed() {
    return {ASRErrorCode::modelLoadFailed, "Failed to load Parakeet CoreML models."};
}

ASRError ASRError::modelCompilationFailed() {
    return {ASRErrorCode::modelCompilationFailed, "CoreML model compilation failed after recovery attempts."};
}

} // namespace sonvale
