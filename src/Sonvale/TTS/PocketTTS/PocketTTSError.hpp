#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class PocketTTSErrorCode { downloadFailed, corruptedModel, modelNotFound, processingFailed };

// The PocketTTS engine's error. An accessor of something not yet loaded throws `modelNotFound`; most
// other failures are `processingFailed` with a message.
class PocketTTSError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.PocketTTSError";

    // "Download failed: <text>".
    static PocketTTSError downloadFailed(const std::string &text);
    // "Model <text> is corrupted".
    static PocketTTSError corruptedModel(const std::string &text);
    // "Model <text> not found".
    static PocketTTSError modelNotFound(const std::string &text);
    // "Processing failed: <text>".
    static PocketTTSError processingFailed(const std::string &text);
    // processingFailed with "PocketTTS text is not valid UTF-8: <location>", the location of the first
    // ill-formed sequence ("0xFF at byte offset 3").
    static PocketTTSError invalidUtf8Text(const std::string &location);

    PocketTTSErrorCode kind() const noexcept { return static_cast<PocketTTSErrorCode>(code()); }
    // The text the case was made with.
    const std::string &text() const noexcept { return text_; }

private:
    PocketTTSError(PocketTTSErrorCode kind, std::string text, std::string description);

    std::string text_;
};

} // namespace sonvale
