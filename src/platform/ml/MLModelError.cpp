/*
 * Hands the runtime's error domain, the code as a plain integer and any underlying exception to
 * Error.
 */
#include "platform/ml/MLModelError.hpp"

#include <utility>

namespace sonvale::platform::ml {

MLModelError::MLModelError(MLModelErrorCode code, std::string description, std::exception_ptr underlying)
    : Error(kMLModelErrorDomain, static_cast<int>(code), std::move(description), std::move(underlying)) {}

} // namespace sonvale::platform::ml
