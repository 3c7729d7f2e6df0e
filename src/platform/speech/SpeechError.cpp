/*
 * Builds a speech error by handing the base Error the speech domain, the code as an integer, the
 * text and any underlying exception.
 */
#include "platform/speech/SpeechError.hpp"

namespace sonvale::platform::speech {

SpeechError::SpeechError(SpeechErrorCode code, std::string description, std::exception_ptr underlying)
    : Error(kSpeechErrorDomain, static_cast<int>(code), std::move(description), std::move(underlying)) {}

} // namespace sonvale::platform::speech
