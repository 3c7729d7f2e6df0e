/*
 * Creates the prompt errors, one factory per kind, each pairing an error code with a readable
 * message. Where a single name, token or detail caused the error, it is also kept apart from the
 * message as the payload. The lists of valid names come from NeuTtsConstants, so the messages
 * follow any change to those arrays.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsPromptError.hpp"

#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"

#include <span>

namespace sonvale {
namespace {

// The separator is added only once text is present, giving "emily, paul, sophie, steven" with no
// comma at either end.
std::string joined(std::span<const std::string_view> names) {
    std::string text;
    for (const auto name : names)
        text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

} // namespace

NeuTtsPromptError::NeuTtsPromptError(NeuTtsPromptErrorCode kind, std::string description, std::string payload)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), payload_(std::move(payload)) {}

NeuTtsPromptError NeuTtsPromptError::unknownSpeaker(const std::string &name) {
    return {NeuTtsPromptErrorCode::unknownSpeaker,
            "Unknown speaker '" + name + "'. Available: " + joined(NeuTtsConstants::speakers), name};
}

NeuTtsPromptError NeuTtsPromptError::unknownEmotion(const std::string &name) {
    return {NeuTtsPromptErrorCode::unknownEmotion,
            "Unknown emotion '" + name + "'. Available: " + joined(NeuTtsConstants::emotions), name};
}

NeuTtsPromptError NeuTtsPromptError::missingSpecialToken(const std::string &token) {
    return {NeuTtsPromptErrorCode::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary",
            token};
}

// Both parameters have the same type, so swapped arguments would compile and give a misleading
// message; the actual count comes first. The payload stays empty.
NeuTtsPromptError NeuTtsPromptError::promptTooLong(std::int64_t count, std::int64_t limit) {
    return {NeuTtsPromptErrorCode::promptTooLong,
            "Prompt is " + std::to_string(count) + " tokens; prefill window is " + std::to_string(limit) +
                ". Use shorter text.",
            {}};
}

// The payload holds the detail without the prefix that the message adds.
NeuTtsPromptError NeuTtsPromptError::invalidReference(const std::string &detail) {
    return {NeuTtsPromptErrorCode::invalidReference, "Invalid speaker reference: " + detail, detail};
}

NeuTtsPromptError NeuTtsPromptError::emptyText() {
    return {NeuTtsPromptErrorCode::emptyText, "NeuTTS received empty text", {}};
}

} // namespace sonvale
