#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale::platform::ml {

inline constexpr const char *kMLModelErrorDomain = "MLModelErrorDomain";

// Failure classes of the machine-learning runtime, with the numeric codes callers may test for.
enum class MLModelErrorCode : int {
    generic = 0,
    featureType = 1,
    io = 3,
    parameters = 7,
    modelDecryption = 9,
    predictionCancelled = 11,
};

// Every failure of this layer: loading a model (a malformed or unsupported file), making arrays, and
// predictions (missing or mistyped inputs, incompatible output backings).
class MLModelError : public Error {
public:
    MLModelError(MLModelErrorCode code, std::string description, std::exception_ptr underlying = nullptr);

    MLModelErrorCode errorCode() const noexcept { return static_cast<MLModelErrorCode>(code()); }
};

} // namespace sonvale::platform::ml
