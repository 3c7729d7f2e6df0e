/*
 * Builds the error from the code alone: its integer value is both the platform error number and
 * part of the description.
 */
#include "Sonvale/Shared/ANEMemoryError.hpp"

#include "Sonvale/Shared/UnnamedErrorDescription.hpp"

namespace sonvale::ANEMemoryUtils {

ANEMemoryError::ANEMemoryError(ANEMemoryErrorCode code)
    : platform::Error(errorDomain, static_cast<int>(code),
                      unnamedErrorDescription(errorDomain, static_cast<int>(code))) {}

} // namespace sonvale::ANEMemoryUtils
