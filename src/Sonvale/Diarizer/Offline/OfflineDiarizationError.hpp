#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// The error of every stage of the offline diarizer.
class OfflineDiarizationError : public platform::Error {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected
    };

    static constexpr const char *errorDomain = "Sonvale.OfflineDiarizationError";

    static OfflineDiarizationError modelNotLoaded(std::string message);
    static OfflineDiarizationError invalidConfiguration(std::string message);
    static OfflineDiarizationError invalidBatchSize(std::string message);
    static OfflineDiarizationError processingFailed(std::string message);
    static OfflineDiarizationError exportFailed(std::string message);
    static OfflineDiarizationError noSpeechDetected();

    Kind kind() const noexcept { return kind_; }
    // The case's own message without the prefix of the description; empty for noSpeechDetected.
    const std::string &message() const noexcept { return message_; }

private:
    OfflineDiarizationError(Kind kind, std::string message, std::string description);

    Kind kind_;
    std::string message_;
};

} // namespace sonvale
