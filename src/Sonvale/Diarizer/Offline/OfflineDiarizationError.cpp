/*
 * Creates the errors thrown by the offline diarizer, one factory per kind, all ending in the
 * private constructor. Each factory passes the caller's text twice, once bare for message() and
 * once behind a fixed prefix as the description.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"

#include <utility>

namespace sonvale {

// The enumerator's value goes to the base class as an integer, so reordering Kind changes it:
// modelNotLoaded gives 0, noSpeechDetected 5.
OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string message, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), kind_(kind),
      message_(std::move(message)) {}

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(std::string message) {
    return {Kind::modelNotLoaded, message, "Model not loaded: " + message};
}

OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, message, "Invalid configuration: " + message};
}

OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(std::string message) {
    return {Kind::invalidBatchSize, message, "Invalid batch size: " + message};
}

OfflineDiarizationError OfflineDiarizationError::processingFailed(std::string message) {
    return {Kind::processingFailed, message, "Processing failed: " + message};
}

OfflineDiarizationError OfflineDiarizationError::exportFailed(std::string message) {
    return {Kind::exportFailed, message, "Failed to export data: " + message};
}

OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Kind::noSpeechDetected, "", "No speech detected in audio"};
}

} // namespace sonvale
