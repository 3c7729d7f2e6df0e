/*
 * Builds the voice detector's errors: each factory pairs a kind with its text, and the private
 * constructor hands both to the base class, with the kind as the numeric code.
 */
#include "Sonvale/VAD/VadError.hpp"

namespace sonvale {

VadError::VadError(VadErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

VadError VadError::modelProcessingFailed(const std::string &message) {
    return {VadErrorCode::modelProcessingFailed, "Model processing failed: " + message};
}

VadError VadError::notInitialized() {
    return {VadErrorCode::notInitialized, "VAD system not initialized"};
}

VadError VadError::modelLoadingFailed() {
    return {VadErrorCode::modelLoadingFailed, "Failed to load VAD model"};
}

} // namespace sonvale
