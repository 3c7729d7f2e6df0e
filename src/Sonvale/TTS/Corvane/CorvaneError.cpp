/*
 * Builds the engine's errors, one factory per error code. Each factory pairs its code with a full
 * message, adding the caller's detail where it takes one; the constructor hands both to
 * platform::Error under the shared domain.
 */
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"

namespace sonvale {

// The enum value travels as a plain int, which kind() casts back.
CorvaneError::CorvaneError(CorvaneErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

CorvaneError CorvaneError::downloadFailed(const std::string &detail) {
    return {CorvaneErrorCode::downloadFailed, "Corvane model download failed: " + detail};
}

CorvaneError CorvaneError::modelFileNotFound(const std::string &name) {
    return {CorvaneErrorCode::modelFileNotFound, "Corvane model file not found: " + name};
}

CorvaneError CorvaneError::corruptedModel(const std::string &name, const std::string &underlying) {
    return {CorvaneErrorCode::corruptedModel, "Corvane model " + name + " failed to load: " + underlying};
}

CorvaneError CorvaneError::phonemizationFailed(const std::string &detail) {
    return {CorvaneErrorCode::phonemizationFailed, "Corvane phonemization failed: " + detail};
}

CorvaneError CorvaneError::inputProcessingFailed(const std::string &detail) {
    return {CorvaneErrorCode::inputProcessingFailed, "Corvane input processing failed: " + detail};
}

// The limit is passed in by the caller. With 2100 and 2048 the message reads "Predicted duration
// 2100 frames exceeds the largest bucket (2048); shorten the input chunk."
CorvaneError CorvaneError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {CorvaneErrorCode::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                    " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                                    "); shorten the input chunk."};
}

CorvaneError CorvaneError::predictionFailed(const std::string &detail) {
    return {CorvaneErrorCode::predictionFailed, "Corvane CoreML prediction failed: " + detail};
}

// CorvaneManager throws this after cleanup() too, until initialize() succeeds again.
CorvaneError CorvaneError::notInitialized() {
    return {CorvaneErrorCode::notInitialized, "Corvane backend is not initialized; call initialize() first."};
}

} // namespace sonvale
