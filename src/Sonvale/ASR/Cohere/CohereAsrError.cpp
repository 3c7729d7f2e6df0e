/*
 * Each factory pairs one error code with its fixed prefix; the private constructor passes the
 * joined text to the base class and keeps the bare message beside it.
 */
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"

namespace sonvale {

// The enum's number is stored as the base class's code, and kind() casts that code back, so the
// two conversions must stay in step.
CohereAsrError::CohereAsrError(CohereAsrErrorCode kind, const char *prefix, const std::string &message)
    : platform::Error(errorDomain, static_cast<int>(kind), prefix + message), message_(message) {}

CohereAsrError CohereAsrError::modelNotFound(const std::string &message) {
    return {CohereAsrErrorCode::modelNotFound, "Model not found: ", message};
}

CohereAsrError CohereAsrError::encodingFailed(const std::string &message) {
    return {CohereAsrErrorCode::encodingFailed, "Encoding failed: ", message};
}

CohereAsrError CohereAsrError::decodingFailed(const std::string &message) {
    return {CohereAsrErrorCode::decodingFailed, "Decoding failed: ", message};
}

CohereAsrError CohereAsrError::invalidInput(const std::string &message) {
    return {CohereAsrErrorCode::invalidInput, "Invalid input: ", message};
}

CohereAsrError CohereAsrError::generationFailed(const std::string &message) {
    return {CohereAsrErrorCode::generationFailed, "Generation failed: ", message};
}

} // namespace sonvale
