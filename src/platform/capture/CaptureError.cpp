#include "platform/capture/CaptureError.hpp"

#include <utility>

namespace sonvale::platform::capture {

CaptureError::CaptureError(CaptureFailure failure, int status, std::string description)
    : Error(kDomain, status, std::move(description)), failure_(failure) {}

} // namespace sonvale::platform::capture
