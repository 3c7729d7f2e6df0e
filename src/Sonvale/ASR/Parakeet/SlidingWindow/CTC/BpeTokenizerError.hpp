#pragma once

#include "platform/core/Error.hpp"

#include <filesystem>
#include <string>

namespace sonvale {

enum class BpeTokenizerErrorCode { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

// Failures of reading a byte-pair-encoding tokenizer file.
class BpeTokenizerError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.BpeTokenizer.Error";

    // "tokenizer.json not found at <file>"
    static BpeTokenizerError fileNotFound(const std::filesystem::path &file);
    // "Invalid JSON: <text>"
    static BpeTokenizerError invalidJSON(const std::string &text);
    // "Missing required field: <dotted member name>"
    static BpeTokenizerError missingField(const std::string &name);
    // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
    static BpeTokenizerError unsupportedTokenizerType(const std::string &type);

    BpeTokenizerErrorCode kind() const noexcept { return static_cast<BpeTokenizerErrorCode>(code()); }

private:
    BpeTokenizerError(BpeTokenizerErrorCode kind, std::string description);
};

} // namespace sonvale
