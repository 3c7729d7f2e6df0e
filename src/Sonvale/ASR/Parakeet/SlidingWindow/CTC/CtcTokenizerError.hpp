#pragma once

#include "platform/core/Error.hpp"

#include <filesystem>
#include <string>

namespace sonvale {

enum class CtcTokenizerErrorCode { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

// Failures of loading the CTC model's tokenizer.
class CtcTokenizerError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.CtcTokenizer.Error";

    // "tokenizer.json not found at <directory>"
    static CtcTokenizerError tokenizerNotFound(const std::filesystem::path &directory);
    // "Missing required file '<name>' in <directory>"
    static CtcTokenizerError missingFile(const std::string &name, const std::filesystem::path &directory);
    // "Failed to initialize HuggingFace tokenizer: <the underlying error's description>"
    static CtcTokenizerError initializationFailed(std::exception_ptr underlying);
    // "Application Support directory not found"
    static CtcTokenizerError applicationSupportNotFound();

    CtcTokenizerErrorCode kind() const noexcept { return static_cast<CtcTokenizerErrorCode>(code()); }

private:
    CtcTokenizerError(CtcTokenizerErrorCode kind, std::string description, std::exception_ptr underlying = nullptr);
};

} // namespace sonvale
