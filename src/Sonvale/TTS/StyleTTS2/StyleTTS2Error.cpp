/*
 * Builds the engine's exceptions: a named factory pairs an error code with a finished message, and
 * the private constructor hands both to the platform error under one shared domain. The code
 * travels as a plain integer, which kind() turns back into the enumerator. The factories return
 * the error by value, and throwing it is left to the caller.
 */
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace sonvale {

// The enumerator's position is the number stored, so inserting one in the middle of the enum
// shifts the codes after it; phonemizationFailed is 6 now. The constructor has to stay
// non-explicit, since the factories return braced lists.
StyleTTS2Error::StyleTTS2Error(StyleTTS2ErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string &file) {
    return {StyleTTS2ErrorCode::modelFileNotFound, "StyleTTS2 model file not found: " + file};
}

StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string &model, const std::string &underlying) {
    return {StyleTTS2ErrorCode::corruptedModel,
            "StyleTTS2 model appears corrupted: " + model + " (" + underlying + ")"};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string &text) {
    return {StyleTTS2ErrorCode::downloadFailed, "StyleTTS2 download failed: " + text};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string &text) {
    return {StyleTTS2ErrorCode::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + text};
}

// For 300 tokens and a limit of 256 the message reads "Text produced 300 tokens; StyleTTS2 max
// bucket holds 256." The limit is the caller's, unlike in noBucketAvailable().
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    return {StyleTTS2ErrorCode::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                                 " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) +
                                                 "."};
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    // The last size is the largest only because the list is ascending, at present 256. The zero
    // keeps back() from being called on an empty list, which would be undefined.
    const int largest = StyleTTS2Constants::bucketTokenSizes.empty() ? 0 : StyleTTS2Constants::bucketTokenSizes.back();
    return {StyleTTS2ErrorCode::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                                       " tokens (max bucket = " + std::to_string(largest) + ")."};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string &text) {
    return {StyleTTS2ErrorCode::phonemizationFailed, "StyleTTS2 phonemization failed: " + text};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string &stage, const std::string &underlying) {
    return {StyleTTS2ErrorCode::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string &stage, const std::string &expected,
                                                  const std::string &got) {
    return {StyleTTS2ErrorCode::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {StyleTTS2ErrorCode::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

StyleTTS2Error StyleTTS2Error::invalidSetting(const std::string &setting, const std::string &requirement,
                                              const std::string &got) {
    return {StyleTTS2ErrorCode::invalidSetting, "StyleTTS2 " + setting + " must be " + requirement + ", got " + got};
}

StyleTTS2Error StyleTTS2Error::nonFiniteAudio(const std::string &settings, const std::string &fault) {
    return {StyleTTS2ErrorCode::nonFiniteAudio, "StyleTTS2 produced non-finite audio (" + settings + "): " + fault};
}

} // namespace sonvale
