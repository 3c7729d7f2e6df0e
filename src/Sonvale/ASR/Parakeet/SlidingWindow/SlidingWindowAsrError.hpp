#pragma once

#include "Sonvale/Shared/AudioSource.hpp"
#include "platform/core/Error.hpp"

#include <exception>
#include <string>

namespace sonvale {

enum class SlidingWindowAsrErrorCode {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow,
};

// The failures of the sliding-window recognizers and of the session that keeps them. Failures that wrap
// another error keep it as the underlying error and quote its description.
class SlidingWindowAsrError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.SlidingWindowAsrError";

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr error);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError invalidConfiguration(const std::string &message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    SlidingWindowAsrErrorCode kind() const noexcept { return static_cast<SlidingWindowAsrErrorCode>(code()); }

    // "microphone" or "system".
    static const char *sourceName(AudioSource source) noexcept;

private:
    SlidingWindowAsrError(SlidingWindowAsrErrorCode kind, std::string description,
                          std::exception_ptr underlying = nullptr);
};

} // namespace sonvale
