#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// The errors of the streaming and offline Sortformer diarizers and of their shared pieces.
class SortformerError : public platform::Error {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData
    };

    static constexpr const char *errorDomain = "Sonvale.SortformerError";

    static SortformerError modelLoadFailed(std::string message);
    static SortformerError preprocessorFailed(std::string message);
    static SortformerError inferenceFailed(std::string message);
    static SortformerError invalidState(std::string message);
    static SortformerError configurationError(std::string message);
    static SortformerError insufficientChunkLength(std::string message);
    static SortformerError insufficientPredsLength(std::string message);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    Kind kind() const noexcept { return kind_; }
    // The case's payload without the description's prefix; empty for the cases without one.
    const std::string &message() const noexcept { return message_; }

private:
    SortformerError(Kind kind, std::string message, std::string description);

    Kind kind_;
    std::string message_;
};

} // namespace sonvale
