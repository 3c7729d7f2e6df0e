/*
 * Declares one exception type for voice detector failures, told apart by kind and created through
 * named factories.
 */
#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class VadErrorCode {
    modelProcessingFailed,
    notInitialized,
    modelLoadingFailed,
};

// Failures of the Silero-style voice activity detector.
class VadError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.VadError";

    static VadError modelProcessingFailed(const std::string &message);
    static VadError notInitialized();
    static VadError modelLoadingFailed();

    // Reverses the constructor's cast, so enumerators and codes must stay in step.
    VadErrorCode kind() const noexcept { return static_cast<VadErrorCode>(code()); }

private:
    VadError(VadErrorCode kind, std::string description);
};

} // namespace sonvale
