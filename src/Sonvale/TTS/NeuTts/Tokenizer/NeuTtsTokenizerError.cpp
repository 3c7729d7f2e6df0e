/*
 * Builds the tokenizer's error: the factory puts a fixed prefix before the detail for the message
 * and keeps the bare detail separately.
 */
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsTokenizerError.hpp"

namespace sonvale {

NeuTtsTokenizerError::NeuTtsTokenizerError(std::string description, std::string detail)
    : platform::Error(errorDomain, 0, std::move(description)), detail_(std::move(detail)) {}

NeuTtsTokenizerError NeuTtsTokenizerError::malformedTokenizerJson(const std::string &detail) {
    return {"Malformed tokenizer.json: " + detail, detail};
}

} // namespace sonvale
