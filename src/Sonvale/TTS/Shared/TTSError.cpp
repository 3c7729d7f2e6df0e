/*
 * Builds each kind of synthesis error in a factory that hands the private constructor a code, the
 * bare text and a finished sentence. Code and sentence go to the base class, while the bare text
 * stays here for detail().
 */
#include "Sonvale/TTS/Shared/TTSError.hpp"

namespace sonvale {

// The kind travels as the base's integer code, and kind() casts it back.
TTSError::TTSError(TTSErrorCode kind, std::string detail, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), detail_(std::move(detail)) {}

TTSError TTSError::downloadFailed(const std::string &reason) {
    return {TTSErrorCode::downloadFailed, reason, "Download failed: " + reason};
}

TTSError TTSError::corruptedModel(const std::string &name) {
    return {TTSErrorCode::corruptedModel, name, "Model " + name + " is corrupted"};
}

TTSError TTSError::modelNotFound(const std::string &name) {
    return {TTSErrorCode::modelNotFound, name, "Model " + name + " not found"};
}

TTSError TTSError::processingFailed(const std::string &reason) {
    return {TTSErrorCode::processingFailed, reason, "Processing failed: " + reason};
}

} // namespace sonvale
