#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class CohereAsrErrorCode {
    modelNotFound,
    encodingFailed,
    decodingFailed,
    invalidInput,
    generationFailed,
};

// Failures of the Cohere recognizer: each case's prefix followed by the message it carries.
class CohereAsrError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.CohereAsrError";

    static CohereAsrError modelNotFound(const std::string &message);
    static CohereAsrError encodingFailed(const std::string &message);
    static CohereAsrError decodingFailed(const std::string &message);
    static CohereAsrError invalidInput(const std::string &message);
    static CohereAsrError generationFailed(const std::string &message);

    CohereAsrErrorCode kind() const noexcept { return static_cast<CohereAsrErrorCode>(code()); }
    // The message without the case's prefix.
    const std::string &message() const noexcept { return message_; }

private:
    CohereAsrError(CohereAsrErrorCode kind, const char *prefix, const std::string &message);

    std::string message_;
};

} // namespace sonvale
