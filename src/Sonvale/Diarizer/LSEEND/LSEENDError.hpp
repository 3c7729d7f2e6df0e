#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// The errors of the LS-EEND model, its front end and its diarizer. A case's text is its whole
// description; notInitialized has none of its own and reads in the platform's generic wording.
class LSEENDError : public platform::Error {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static constexpr const char *errorDomain = "Sonvale.LSEENDError";

    static LSEENDError initializationFailed(std::string message);
    static LSEENDError inferenceFailed(std::string message);
    static LSEENDError invalidInputSize(std::string message);
    static LSEENDError notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The case's payload; empty for notInitialized.
    const std::string &message() const noexcept { return message_; }

private:
    LSEENDError(Kind kind, std::string message, std::string description);

    Kind kind_;
    std::string message_;
};

} // namespace sonvale
