/*
 * Builds audio source errors that carry the message twice, prefixed in the description and bare in
 * message_.
 */
#include "Sonvale/Shared/AudioSourceError.hpp"

namespace sonvale {

AudioSourceError::AudioSourceError(const std::string &message)
    : Error(kAudioSourceErrorDomain, static_cast<int>(AudioSourceErrorCode::processingFailed),
            "Processing failed: " + message),
      message_(message) {}

AudioSourceError AudioSourceError::processingFailed(const std::string &message) {
    return AudioSourceError(message);
}

} // namespace sonvale
