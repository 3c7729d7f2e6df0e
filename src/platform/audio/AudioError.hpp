#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale::platform::audio {

inline constexpr const char *kAudioErrorDomain = "Sonvale.Audio";

enum class AudioErrorCode : int {
    invalidFormat = 1,
    fileOpenFailed = 2,
    fileReadFailed = 3,
    fileWriteFailed = 4,
    conversionFailed = 5,
};

// Every failure of the audio layer: opening, decoding or writing a file, and converting between formats.
class AudioError : public Error {
public:
    AudioError(AudioErrorCode code, std::string description, std::exception_ptr underlying = nullptr);

    AudioErrorCode errorCode() const noexcept { return static_cast<AudioErrorCode>(code()); }
};

} // namespace sonvale::platform::audio
