#pragma once

#include "platform/core/Error.hpp"

namespace sonvale {

enum class AudioStreamErrorCode : int {
    bufferTooSmall = 0,
    invalidChunkSkip = 1,
    invalidChunkDuration = 2,
    // A block time whose sample position is no finite 64-bit number.
    invalidTimestamp = 3,
};

// The cases carry no text of their own; the description names the domain and the case's number, as the
// platform does for such errors.
class AudioStreamError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.AudioStreamError";

    explicit AudioStreamError(AudioStreamErrorCode code);

    AudioStreamErrorCode errorCode() const noexcept { return static_cast<AudioStreamErrorCode>(code()); }
};

} // namespace sonvale
