/*
 * Turns failures of reading and writing speaker files into errors with a code, a message naming
 * the file and, where one is given, the exception behind it. Callers go through the named
 * factories, since the constructor they share is private.
 */
#include "Sonvale/Speaker/SpeakerFileError.hpp"

#include <utility>

namespace sonvale {

SpeakerFileError::SpeakerFileError(SpeakerFileErrorCode kind, std::string description, std::exception_ptr underlying)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description), std::move(underlying)) {}

SpeakerFileError SpeakerFileError::fileTooLarge(const std::filesystem::path &path, std::uintmax_t limit) {
    // The limit is printed in bytes: 128 * 1024 * 1024 reads as 134217728.
    return {SpeakerFileErrorCode::fileTooLarge,
            "Speaker file " + path.string() + " is larger than the limit of " + std::to_string(limit) + " bytes"};
}

SpeakerFileError SpeakerFileError::readFailed(const std::filesystem::path &path, const std::string &reason) {
    return {SpeakerFileErrorCode::readFailed, "Failed to read speaker file " + path.string() + ": " + reason};
}

SpeakerFileError SpeakerFileError::invalidContents(const std::filesystem::path &path, std::exception_ptr underlying) {
    // The exception is needed twice, for its text in the message and as the cause passed on, so it
    // is copied and not moved.
    return {SpeakerFileErrorCode::invalidContents,
            "Invalid speaker file " + path.string() + ": " + platform::describe(underlying), underlying};
}

SpeakerFileError SpeakerFileError::writeFailed(const std::filesystem::path &path, const std::string &reason,
                                               std::exception_ptr underlying) {
    return {SpeakerFileErrorCode::writeFailed, "Failed to write speaker file " + path.string() + ": " + reason,
            std::move(underlying)};
}

} // namespace sonvale
