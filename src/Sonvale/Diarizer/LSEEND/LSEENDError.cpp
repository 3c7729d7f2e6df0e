/*
 * Turns each failure case into a platform error whose code is the integer value of its kind, so
 * reordering the enumerators changes the codes callers see.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"

#include "Sonvale/Shared/UnnamedErrorDescription.hpp"

#include <utility>

namespace sonvale {

LSEENDError::LSEENDError(Kind kind, std::string message, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), kind_(kind),
      message_(std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(std::string message) {
    return {Kind::initializationFailed, message, message};
}

LSEENDError LSEENDError::inferenceFailed(std::string message) {
    return {Kind::inferenceFailed, message, message};
}

LSEENDError LSEENDError::invalidInputSize(std::string message) {
    return {Kind::invalidInputSize, message, message};
}

// Payload and description differ here: the first is empty, the second is worded from the error
// domain and the code 3.
LSEENDError LSEENDError::notInitialized() {
    return {Kind::notInitialized, "", unnamedErrorDescription(errorDomain, static_cast<int>(Kind::notInitialized))};
}

} // namespace sonvale
