/*
 * Builds the errors of the sliding-window recognizers, each pairing a kind with a readable
 * description. The constructor is private, so errors are made through the named factories, which
 * keeps kind and wording together. Factories that take an exception put its description in the
 * text and also pass the exception on as the underlying error.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace sonvale {

// The kind is stored as the base class's integer code, and kind() casts it back, so the code must
// always come from this enum.
SlidingWindowAsrError::SlidingWindowAsrError(SlidingWindowAsrErrorCode kind, std::string description,
                                             std::exception_ptr underlying)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description), std::move(underlying)) {}

const char *SlidingWindowAsrError::sourceName(AudioSource source) noexcept {
    // Every value other than system reads as "microphone".
    return source == AudioSource::system ? "system" : "microphone";
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {SlidingWindowAsrErrorCode::streamAlreadyExists,
            std::string("A stream already exists for source: ") + sourceName(source)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
    return {SlidingWindowAsrErrorCode::audioBufferProcessingFailed,
            "Audio buffer processing failed: " + platform::describe(error), error};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr error) {
    return {SlidingWindowAsrErrorCode::audioConversionFailed, "Audio conversion failed: " + platform::describe(error),
            error};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr error) {
    return {SlidingWindowAsrErrorCode::modelProcessingFailed, "Model processing failed: " + platform::describe(error),
            error};
}

// Callers pass only the detail, as the prefix is added here.
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string &message) {
    return {SlidingWindowAsrErrorCode::invalidConfiguration, "Invalid configuration: " + message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {SlidingWindowAsrErrorCode::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {SlidingWindowAsrErrorCode::bufferOverflow, "Audio buffer overflow occurred"};
}

} // namespace sonvale
