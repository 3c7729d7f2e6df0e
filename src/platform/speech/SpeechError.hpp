#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale::platform::speech {

inline constexpr const char *kSpeechErrorDomain = "Sonvale.Speech";

enum class SpeechErrorCode : int {
    modelNotInstalled = 1,
    unsupportedLocale = 2,
    decoderFailed = 3,
    invalidAudioFormat = 4,
    notPrepared = 5,
};

// Every failure of the speech recognizer: a missing model, a decoder that cannot start or decode,
// audio in a format the decoder does not take, or operations called out of order.
class SpeechError : public Error {
public:
    SpeechError(SpeechErrorCode code, std::string description, std::exception_ptr underlying = nullptr);

    SpeechErrorCode errorCode() const noexcept { return static_cast<SpeechErrorCode>(code()); }
};

} // namespace sonvale::platform::speech
