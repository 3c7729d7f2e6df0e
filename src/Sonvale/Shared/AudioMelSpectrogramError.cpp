/*
 * Turns unusable mel spectrogram settings into platform errors: the named factory prefixes the
 * caller's reason and hands it to the private constructor with the matching code.
 */
#include "Sonvale/Shared/AudioMelSpectrogramError.hpp"

namespace sonvale {

AudioMelSpectrogramError::AudioMelSpectrogramError(AudioMelSpectrogramErrorCode code, std::string description)
    : platform::Error(errorDomain, static_cast<int>(code), std::move(description)) {}

AudioMelSpectrogramError AudioMelSpectrogramError::invalidConfiguration(const std::string &reason) {
    return {AudioMelSpectrogramErrorCode::invalidConfiguration, "Invalid mel spectrogram configuration: " + reason};
}

} // namespace sonvale
