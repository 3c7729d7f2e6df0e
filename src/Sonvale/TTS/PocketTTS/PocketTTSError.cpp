/*
 * Builds errors through named factories that pair a code with the caller's text and a finished
 * sentence; the base class receives the code and sentence, while the raw text stays in text_.
 */
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"

namespace sonvale {

PocketTTSError::PocketTTSError(PocketTTSErrorCode kind, std::string text, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), text_(std::move(text)) {}

PocketTTSError PocketTTSError::downloadFailed(const std::string &text) {
    return {PocketTTSErrorCode::downloadFailed, text, "Download failed: " + text};
}

PocketTTSError PocketTTSError::corruptedModel(const std::string &text) {
    return {PocketTTSErrorCode::corruptedModel, text, "Model " + text + " is corrupted"};
}

PocketTTSError PocketTTSError::modelNotFound(const std::string &text) {
    return {PocketTTSErrorCode::modelNotFound, text, "Model " + text + " not found"};
}

PocketTTSError PocketTTSError::processingFailed(const std::string &text) {
    return {PocketTTSErrorCode::processingFailed, text, "Processing failed: " + text};
}

PocketTTSError PocketTTSError::invalidUtf8Text(const std::string &location) {
    // Because this passes through processingFailed, text() returns the sentence with its location,
    // and the description has "Processing failed: " in front of that.
    return processingFailed("PocketTTS text is not valid UTF-8: " + location);
}

} // namespace sonvale
