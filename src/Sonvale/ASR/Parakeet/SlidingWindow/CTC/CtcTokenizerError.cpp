/*
 * Builds the tokenizer's errors: each factory pairs a code with a finished message, and the
 * private constructor passes both to the platform error base under one domain. The code travels as
 * an integer and kind() casts it back, so the constructor takes the enum and not a bare number.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizerError.hpp"

namespace sonvale {

CtcTokenizerError::CtcTokenizerError(CtcTokenizerErrorCode kind, std::string description,
                                     std::exception_ptr underlying)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description), std::move(underlying)) {}

CtcTokenizerError CtcTokenizerError::tokenizerNotFound(const std::filesystem::path &directory) {
    return {CtcTokenizerErrorCode::tokenizerNotFound, "tokenizer.json not found at " + directory.string()};
}

CtcTokenizerError CtcTokenizerError::missingFile(const std::string &name, const std::filesystem::path &directory) {
    return {CtcTokenizerErrorCode::missingFile, "Missing required file '" + name + "' in " + directory.string()};
}

CtcTokenizerError CtcTokenizerError::initializationFailed(std::exception_ptr underlying) {
    // The cause goes in twice, as text in the message and as the exception pointer, so a handler
    // can still rethrow the original.
    return {CtcTokenizerErrorCode::initializationFailed,
            "Failed to initialize HuggingFace tokenizer: " + platform::describe(underlying), underlying};
}

CtcTokenizerError CtcTokenizerError::applicationSupportNotFound() {
    return {CtcTokenizerErrorCode::applicationSupportNotFound, "Application Support directory not found"};
}

} // namespace sonvale
