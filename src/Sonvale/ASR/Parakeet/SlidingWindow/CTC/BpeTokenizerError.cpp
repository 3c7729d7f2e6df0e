/*
 * Builds the tokenizer-file errors: each named factory pairs one error code with its finished
 * message and hands both to the private constructor, which passes the code to the base error as an
 * integer under one shared domain. kind() casts that integer back, so its value must stay a valid
 * enumerator.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizerError.hpp"

namespace sonvale {

BpeTokenizerError::BpeTokenizerError(BpeTokenizerErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

BpeTokenizerError BpeTokenizerError::fileNotFound(const std::filesystem::path &file) {
    return {BpeTokenizerErrorCode::fileNotFound, "tokenizer.json not found at " + file.string()};
}

BpeTokenizerError BpeTokenizerError::invalidJSON(const std::string &text) {
    return {BpeTokenizerErrorCode::invalidJSON, "Invalid JSON: " + text};
}

BpeTokenizerError BpeTokenizerError::missingField(const std::string &name) {
    return {BpeTokenizerErrorCode::missingField, "Missing required field: " + name};
}

BpeTokenizerError BpeTokenizerError::unsupportedTokenizerType(const std::string &type) {
    return {BpeTokenizerErrorCode::unsupportedTokenizerType,
            "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
}

} // namespace sonvale
