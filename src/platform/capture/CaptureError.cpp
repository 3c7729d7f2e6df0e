#include "platform/capture/CaptureError.hpp"

#include <pulse/def.h>

#include <utility>

namespace sonvale::platform::capture {

CaptureError::CaptureError(CaptureFailure failure, int status, std::string description)
    : Error(kDomain, status, std::move(description)), failure_(failure) {}

bool CaptureError::accessDenied() const noexcept {
    return status() == PA_ERR_ACCESS || status() == PA_ERR_AUTHKEY;
}

} // namespace sonvale::platform::capture
