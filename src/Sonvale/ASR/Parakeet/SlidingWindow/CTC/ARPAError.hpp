#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class ARPAErrorCode { cannotOpen };

// Failures of reading an ARPA language-model file.
class ARPAError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.ARPAError";

    // "Cannot open ARPA file: <path>"
    static ARPAError cannotOpen(const std::string &path);

    ARPAErrorCode kind() const noexcept { return static_cast<ARPAErrorCode>(code()); }

private:
    ARPAError(ARPAErrorCode kind, std::string description);
};

} // namespace sonvale
