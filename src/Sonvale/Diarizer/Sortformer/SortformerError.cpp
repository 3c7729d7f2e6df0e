/*
 * Builds each error with two texts: the bare detail that message() returns, and a full description
 * with a fixed prefix that goes to the base class. Code outside the class makes errors through the
 * named functions, since the constructor is private.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"

#include <utility>

namespace sonvale {

// The kind's integer value becomes the base error's code, so reordering Kind would change the
// codes.
SortformerError::SortformerError(Kind kind, std::string message, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), kind_(kind),
      message_(std::move(message)) {}

SortformerError SortformerError::modelLoadFailed(std::string message) {
    // The message is copied rather than moved here, because braced arguments are evaluated left to
    // right and the description after it still reads the text.
    return {Kind::modelLoadFailed, message, "Failed to load Sortformer model: " + message};
}

SortformerError SortformerError::preprocessorFailed(std::string message) {
    return {Kind::preprocessorFailed, message, "Preprocessor failed: " + message};
}

SortformerError SortformerError::inferenceFailed(std::string message) {
    return {Kind::inferenceFailed, message, "Inference failed: " + message};
}

SortformerError SortformerError::invalidState(std::string message) {
    return {Kind::invalidState, message, "Invalid state: " + message};
}

SortformerError SortformerError::configurationError(std::string message) {
    return {Kind::configurationError, message, "Configuration error: " + message};
}

SortformerError SortformerError::insufficientChunkLength(std::string message) {
    return {Kind::insufficientChunkLength, message, "Insufficient chunk length: " + message};
}

SortformerError SortformerError::insufficientPredsLength(std::string message) {
    return {Kind::insufficientPredsLength, message, "Insufficient preds length: " + message};
}

SortformerError SortformerError::notInitialized() {
    return {Kind::notInitialized, "", "Sortformer diarizer not initialized. Call initialize() first."};
}

SortformerError SortformerError::invalidAudioData() {
    return {Kind::invalidAudioData, "", "Invalid audio data provided."};
}

} // namespace sonvale
