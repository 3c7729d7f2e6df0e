/*
 * Defines the error for failed audio source creation, which callers obtain through the named
 * factory because the constructor is private.
 */
#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

inline constexpr const char *kAudioSourceErrorDomain = "Sonvale.AudioSourceError";

enum class AudioSourceErrorCode : int { processingFailed = 0 };

class AudioSourceError : public platform::Error {
public:
    // Described as "Processing failed: " followed by the message.
    static AudioSourceError processingFailed(const std::string &message);

    AudioSourceErrorCode errorCode() const noexcept { return static_cast<AudioSourceErrorCode>(code()); }
    const std::string &message() const noexcept { return message_; }

private:
    explicit AudioSourceError(const std::string &message);
    // Stored apart from the base description so that message() can return it without the prefix.
    std::string message_;
};

} // namespace sonvale
