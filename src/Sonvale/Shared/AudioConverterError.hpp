#pragma once

#include "platform/core/Error.hpp"

#include <exception>

namespace sonvale {

inline constexpr const char *kAudioConverterErrorDomain = "Sonvale.AudioConverterError";

// Numbered as the converter has always numbered them; the two cases about media sample buffers have no
// counterpart on this platform and are left out.
enum class AudioConverterErrorCode : int {
    conversionFailed = 0,
    failedToCreateConverter = 2,
    failedToCreateBuffer = 3,
    failedToCreateSourceFormat = 5,
};

class AudioConverterError : public platform::Error {
public:
    // "Audio conversion failed: " and the failure's description, or "Unknown error" without one.
    static AudioConverterError conversionFailed(std::exception_ptr failure);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError failedToCreateSourceFormat();

    AudioConverterErrorCode errorCode() const noexcept { return static_cast<AudioConverterErrorCode>(code()); }

private:
    AudioConverterError(AudioConverterErrorCode code, std::string description, std::exception_ptr failure = nullptr);
};

} // namespace sonvale
