/*
 * Makes Chatterbox errors through named factories, as the constructor is private. Each factory
 * pairs a code with a full message and, except for the two budget errors, a payload that callers
 * can read without parsing the message. The code is stored in the platform base class as an int,
 * and kind() casts it back.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "platform/core/NumberFormat.hpp"

namespace sonvale {

ChatterboxError::ChatterboxError(ChatterboxErrorCode kind, std::string description, std::string payload)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), payload_(std::move(payload)) {}

ChatterboxError ChatterboxError::downloadFailed(const std::string &message) {
    return {ChatterboxErrorCode::downloadFailed, "Chatterbox download failed: " + message, message};
}

ChatterboxError ChatterboxError::modelNotFound(const std::string &message) {
    return {ChatterboxErrorCode::modelNotFound, "Chatterbox model not found: " + message, message};
}

ChatterboxError ChatterboxError::malformedAsset(const std::string &detail) {
    return {ChatterboxErrorCode::malformedAsset, "Chatterbox asset is malformed: " + detail, detail};
}

ChatterboxError ChatterboxError::unsupportedLanguage(const std::string &language) {
    std::string supported;
    // The separator goes before each code but the first, which finds the string still empty: "ar",
    // then "ar, da".
    for (const auto &code : ChatterboxConstants::supportedLanguages()) // a sorted set
        supported += (supported.empty() ? "" : ", ") + code;
    return {ChatterboxErrorCode::unsupportedLanguage,
            "Chatterbox language '" + language +
                "' is not supported by the Sonvale frontend yet (needs language-specific text preprocessing). "
                "Supported: " +
                supported,
            language};
}

// Both figures are printed as the caller gives them. By the message's rule, a voice with 34
// conditioning rows leaves at most 256 - 34 = 222 tokens.
ChatterboxError ChatterboxError::textTooLong(long long tokens, long long max) {
    return {ChatterboxErrorCode::textTooLong,
            "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text"};
}

// A max of 250 is shown as 10.0 s. Dividing by 25.0 in floating point keeps the fraction, so 260
// is shown as 10.4 s.
ChatterboxError ChatterboxError::generationTooLong(long long tokens, long long max) {
    // 25 speech tokens per second of audio.
    return {ChatterboxErrorCode::generationTooLong,
            "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max) +
                " \u2248 " + platform::formatFixed(static_cast<double>(max) / 25.0, 1) +
                " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                "or load ChatterboxNanoOutputCapacity.extended (Nano only)"};
}

ChatterboxError ChatterboxError::processingFailed(const std::string &message) {
    return {ChatterboxErrorCode::processingFailed, "Chatterbox synthesis failed: " + message, message};
}

// Carries the processingFailed code, so only the text sets it apart; the payload is the whole
// phrase, not the bare location.
ChatterboxError ChatterboxError::invalidUtf8Text(const std::string &location) {
    return processingFailed("text is not valid UTF-8: " + location);
}

} // namespace sonvale
