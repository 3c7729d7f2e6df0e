/*
 * Builds the LuxTTS errors: each factory pairs an error code with a finished message, and the
 * constructor hands both, with the error domain, to platform::Error. The factories return the
 * error by value and test no condition, so detecting the failure and throwing are up to the
 * caller.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"

namespace sonvale {

// The factories return braced lists, which need this constructor to stay non-explicit. The base
// receives the code as a plain int, so renumbering the enumerators changes the value it is given.
LuxTtsError::LuxTtsError(LuxTtsErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

LuxTtsError LuxTtsError::downloadFailed(const std::string &text) {
    return {LuxTtsErrorCode::downloadFailed, "LuxTTS model download failed: " + text};
}

LuxTtsError LuxTtsError::modelFileNotFound(const std::string &text) {
    return {LuxTtsErrorCode::modelFileNotFound, "LuxTTS model file not found: " + text};
}

LuxTtsError LuxTtsError::corruptedModel(const std::string &name, const std::string &underlying) {
    return {LuxTtsErrorCode::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying};
}

LuxTtsError LuxTtsError::tokenizerFailed(const std::string &text) {
    return {LuxTtsErrorCode::tokenizerFailed, "LuxTTS tokenizer failure: " + text};
}

LuxTtsError LuxTtsError::invalidPromptAudio(const std::string &text) {
    return {LuxTtsErrorCode::invalidPromptAudio, "LuxTTS prompt audio invalid: " + text};
}

LuxTtsError LuxTtsError::inputTooLong(const std::string &text) {
    return {LuxTtsErrorCode::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + text};
}

// Prints both numbers without comparing them, so the caller must already have found fewer frames
// than tokens; 40 frames for 50 tokens, for example, is 0.8 per token.
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    return {LuxTtsErrorCode::degenerateDuration,
            "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) + " < " +
                "token count " + std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse " +
                "every frame onto the pad slot (prompt too short or too many tokens)"};
}

LuxTtsError LuxTtsError::inferenceFailed(const std::string &stage, const std::string &underlying) {
    return {LuxTtsErrorCode::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying};
}

LuxTtsError LuxTtsError::notInitialized() {
    return {LuxTtsErrorCode::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

} // namespace sonvale
