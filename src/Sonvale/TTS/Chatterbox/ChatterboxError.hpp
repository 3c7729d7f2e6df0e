#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class ChatterboxErrorCode {
    downloadFailed,
    modelNotFound,
    malformedAsset,
    unsupportedLanguage,
    textTooLong,
    generationTooLong,
    processingFailed,
};

// The failure of both Chatterbox engines, their model sets, table readers and tokenizers.
class ChatterboxError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.ChatterboxError";

    static ChatterboxError downloadFailed(const std::string &message);
    static ChatterboxError modelNotFound(const std::string &message);
    // "Chatterbox asset is malformed: <detail>"
    static ChatterboxError malformedAsset(const std::string &detail);
    static ChatterboxError unsupportedLanguage(const std::string &language);
    static ChatterboxError textTooLong(long long tokens, long long max);
    static ChatterboxError generationTooLong(long long tokens, long long max);
    static ChatterboxError processingFailed(const std::string &message);
    // processingFailed with "text is not valid UTF-8: <location>", the location of the first ill-formed
    // sequence ("0xFF at byte offset 3").
    static ChatterboxError invalidUtf8Text(const std::string &location);

    ChatterboxErrorCode kind() const noexcept { return static_cast<ChatterboxErrorCode>(code()); }
    // The message, detail or language code the error was made with (empty for the two budget errors).
    const std::string &payload() const noexcept { return payload_; }

private:
    ChatterboxError(ChatterboxErrorCode kind, std::string description, std::string payload = {});
    std::string payload_;
};

} // namespace sonvale
