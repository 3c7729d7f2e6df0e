#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"

namespace sonvale {

ARPAError::ARPAError(ARPAErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

ARPAError ARPAError::cannotOpen(const std::string &path) {
    return {ARPAErrorCode::cannotOpen, "Cannot open ARPA file: " + path};
}

} // namespace sonvale
