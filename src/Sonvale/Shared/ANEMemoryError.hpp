#pragma once

#include "platform/core/Error.hpp"

namespace sonvale::ANEMemoryUtils {

enum class ANEMemoryErrorCode : int {
    allocationFailed = 0,
    invalidShape = 1,
    unsupportedDataType = 2,
};

// Failure of the aligned-array helpers. The cases carry no text of their own; the description names the
// domain and the case's number, as the platform does for such errors.
class ANEMemoryError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.ANEMemoryUtils.ANEMemoryError";

    explicit ANEMemoryError(ANEMemoryErrorCode code);

    ANEMemoryErrorCode errorCode() const noexcept { return static_cast<ANEMemoryErrorCode>(code()); }
};

} // namespace sonvale::ANEMemoryUtils
