/*
 * Defines the error type that loading and saving speaker files report, identified by a domain and
 * a numeric code.
 */
#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace sonvale {

// The values travel as plain integers in the base error, from fileTooLarge as 0 to writeFailed as
// 3, so reordering them changes the codes callers see.
enum class SpeakerFileErrorCode {
    fileTooLarge,
    readFailed,
    invalidContents,
    writeFailed,
};

// The failure to read or write a file of stored speakers.
class SpeakerFileError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.SpeakerFileError";

    static SpeakerFileError fileTooLarge(const std::filesystem::path &path, std::uintmax_t limit);
    static SpeakerFileError readFailed(const std::filesystem::path &path, const std::string &reason);
    static SpeakerFileError invalidContents(const std::filesystem::path &path, std::exception_ptr underlying);
    static SpeakerFileError writeFailed(const std::filesystem::path &path, const std::string &reason,
                                        std::exception_ptr underlying = nullptr);

    // The cast back is valid because the private constructor accepts nothing but an enumerator as
    // the code.
    SpeakerFileErrorCode kind() const noexcept { return static_cast<SpeakerFileErrorCode>(code()); }

private:
    SpeakerFileError(SpeakerFileErrorCode kind, std::string description, std::exception_ptr underlying = nullptr);
};

} // namespace sonvale
