#include "Sonvale/Shared/AudioStreamError.hpp"

#include <string>

namespace sonvale {

AudioStreamError::AudioStreamError(AudioStreamErrorCode code)
    : platform::Error(errorDomain, static_cast<int>(code),
                      std::string("The operation couldn't be completed. (") + errorDomain + " error " +
                          std::to_string(static_cast<int>(code)) + ".)") {}

} // namespace sonvale
