/*
 * Sets the audio domain on every AudioError and moves text and underlying exception into the Error
 * base.
 */
#include "platform/audio/AudioError.hpp"

#include <utility>

namespace sonvale::platform::audio {

AudioError::AudioError(AudioErrorCode code, std::string description, std::exception_ptr underlying)
    : Error(kAudioErrorDomain, static_cast<int>(code), std::move(description), std::move(underlying)) {}

} // namespace sonvale::platform::audio
