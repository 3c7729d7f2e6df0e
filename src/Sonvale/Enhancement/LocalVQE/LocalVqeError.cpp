/*
 * Builds the LocalVQE errors: each factory pairs a code with its message, and both go through the
 * one private constructor, which adds the error domain.
 */
#include "Sonvale/Enhancement/LocalVQE/LocalVqeError.hpp"

namespace sonvale {

// The code is stored in the base as an int and errorCode() casts it back, so both depend on the
// same enumerator values.
LocalVqeError::LocalVqeError(LocalVqeErrorCode code, const std::string &description)
    : Error(kLocalVqeErrorDomain, static_cast<int>(code), description) {}

LocalVqeError LocalVqeError::modelLoadingFailed(const std::string &reason) {
    return {LocalVqeErrorCode::modelLoadingFailed, "Failed to load LocalVQE model: " + reason};
}

LocalVqeError LocalVqeError::lengthMismatch(std::size_t mic, std::size_t reference) {
    return {LocalVqeErrorCode::lengthMismatch, "LocalVQE mic (" + std::to_string(mic) + ") and reference (" +
                                                   std::to_string(reference) + ") sample counts differ"};
}

LocalVqeError LocalVqeError::modelProcessingFailed(const std::string &reason) {
    return {LocalVqeErrorCode::modelProcessingFailed, "LocalVQE processing failed: " + reason};
}

LocalVqeError LocalVqeError::notInitialized() { return {LocalVqeErrorCode::notInitialized, "LocalVQE not initialized"}; }

} // namespace sonvale
