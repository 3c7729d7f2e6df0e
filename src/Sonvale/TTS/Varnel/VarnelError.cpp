/*
 * Pairs each failure code of the Varnel engine with the wording of its message, so callers pass
 * only the detail that varies.
 */
#include "Sonvale/TTS/Varnel/VarnelError.hpp"

namespace sonvale {

// The enum value is stored as the base class's integer code and kind() casts it back, so the two
// casts must stay a pair.
VarnelError::VarnelError(VarnelErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

VarnelError VarnelError::downloadFailed(const std::string &text) {
    return {VarnelErrorCode::downloadFailed, "Varnel model download failed: " + text};
}

VarnelError VarnelError::modelFileNotFound(const std::string &text) {
    return {VarnelErrorCode::modelFileNotFound, "Varnel model file not found: " + text};
}

VarnelError VarnelError::corruptedModel(const std::string &name, const std::string &underlying) {
    return {VarnelErrorCode::corruptedModel, "Varnel model " + name + " failed to load: " + underlying};
}

VarnelError VarnelError::unsupportedComputeUnits(const std::string &units) {
    return {VarnelErrorCode::unsupportedComputeUnits, "Varnel does not support compute units " + units +
                                                          ": the LSTMs abort on the GPU. "
                                                          "Use .cpuOnly or .cpuAndNeuralEngine."};
}

VarnelError VarnelError::inputProcessingFailed(const std::string &text) {
    return {VarnelErrorCode::inputProcessingFailed, "Varnel input processing failed: " + text};
}

// 4100 frames against a limit of 4000 read "Predicted duration 4100 frames exceeds the model limit
// (4000); shorten the input."
VarnelError VarnelError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {VarnelErrorCode::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                   " frames exceeds the model limit (" + std::to_string(maxFrames) +
                                                   "); shorten the input."};
}

// VarnelManager also uses this for audio with non-finite samples, so it does not always mean that
// a model call failed.
VarnelError VarnelError::predictionFailed(const std::string &text) {
    return {VarnelErrorCode::predictionFailed, "Varnel CoreML prediction failed: " + text};
}

// Raised by the store whenever its models or vocabulary are not held, which includes the time
// after unload(). The initialize() in the text is VarnelManager's, which loads them.
VarnelError VarnelError::notInitialized() {
    return {VarnelErrorCode::notInitialized, "Varnel backend is not initialized; call initialize() first."};
}

} // namespace sonvale
