#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class TTSErrorCode {
    downloadFailed,
    corruptedModel,
    modelNotFound,
    processingFailed,
};

// The common failure of the speech-synthesis engines and their shared front end. Each kind carries one
// text (a reason or a model name) and has a fixed description built around it.
class TTSError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.TTSError";

    // "Download failed: <reason>"
    static TTSError downloadFailed(const std::string &reason);
    // "Model <name> is corrupted"
    static TTSError corruptedModel(const std::string &name);
    // "Model <name> not found"
    static TTSError modelNotFound(const std::string &name);
    // "Processing failed: <reason>"
    static TTSError processingFailed(const std::string &reason);

    TTSErrorCode kind() const noexcept { return static_cast<TTSErrorCode>(code()); }
    // The text the error was made with.
    const std::string &detail() const noexcept { return detail_; }

private:
    TTSError(TTSErrorCode kind, std::string detail, std::string description);

    std::string detail_;
};

} // namespace sonvale
