#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class AudioMelSpectrogramErrorCode : int {
    invalidConfiguration = 0,
};

// A front end whose sizes cannot frame a signal (a zero hop, a window longer than the FFT, …).
class AudioMelSpectrogramError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.AudioMelSpectrogramError";

    // "Invalid mel spectrogram configuration: " followed by what is wrong.
    static AudioMelSpectrogramError invalidConfiguration(const std::string &reason);

    AudioMelSpectrogramErrorCode errorCode() const noexcept {
        return static_cast<AudioMelSpectrogramErrorCode>(code());
    }

private:
    AudioMelSpectrogramError(AudioMelSpectrogramErrorCode code, std::string description);
};

} // namespace sonvale
