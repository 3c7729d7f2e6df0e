/*
 * Builds stream errors whose description is derived from the domain and the code's number alone.
 */
#include "Sonvale/Shared/AudioStreamError.hpp"

#include "Sonvale/Shared/UnnamedErrorDescription.hpp"

namespace sonvale {

AudioStreamError::AudioStreamError(AudioStreamErrorCode code)
    : platform::Error(errorDomain, static_cast<int>(code),
                      unnamedErrorDescription(errorDomain, static_cast<int>(code))) {}

} // namespace sonvale
