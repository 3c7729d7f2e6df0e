#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <string>

namespace sonvale {

enum class NeuTtsPromptErrorCode {
    unknownSpeaker,
    unknownEmotion,
    missingSpecialToken,
    promptTooLong,
    invalidReference,
    emptyText,
};

// A NeuTTS request the prompt cannot be built for.
class NeuTtsPromptError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.NeuTtsPrompt.PromptError";

    // "Unknown speaker '<name>'. Available: emily, paul, sophie, steven"
    static NeuTtsPromptError unknownSpeaker(const std::string &name);
    // "Unknown emotion '<name>'. Available: angry, disgusted, …, surprised"
    static NeuTtsPromptError unknownEmotion(const std::string &name);
    // "Special token <token> missing from tokenizer vocabulary"
    static NeuTtsPromptError missingSpecialToken(const std::string &token);
    // "Prompt is <count> tokens; prefill window is <limit>. Use shorter text."
    static NeuTtsPromptError promptTooLong(std::int64_t count, std::int64_t limit);
    // "Invalid speaker reference: <detail>": a code outside the codebook or a token id beyond 32 bits.
    static NeuTtsPromptError invalidReference(const std::string &detail);
    // "NeuTTS received empty text": text that is empty or only white space.
    static NeuTtsPromptError emptyText();

    NeuTtsPromptErrorCode kind() const noexcept { return static_cast<NeuTtsPromptErrorCode>(code()); }
    // The name, token or detail the error was made with (empty for promptTooLong and emptyText).
    const std::string &payload() const noexcept { return payload_; }

private:
    NeuTtsPromptError(NeuTtsPromptErrorCode kind, std::string description, std::string payload);
    std::string payload_;
};

} // namespace sonvale
