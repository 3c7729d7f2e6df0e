#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

inline constexpr const char *kLocalVqeErrorDomain = "Sonvale.LocalVqeError";

enum class LocalVqeErrorCode : int { modelLoadingFailed = 0, lengthMismatch, modelProcessingFailed, notInitialized };

// Failures of LocalVQE enhancement, each with its user-readable description.
class LocalVqeError : public platform::Error {
public:
    // "Failed to load LocalVQE model: <reason>".
    static LocalVqeError modelLoadingFailed(const std::string &reason);
    // "LocalVQE mic (<mic>) and reference (<reference>) sample counts differ".
    static LocalVqeError lengthMismatch(std::size_t mic, std::size_t reference);
    // "LocalVQE processing failed: <reason>".
    static LocalVqeError modelProcessingFailed(const std::string &reason);
    // "LocalVQE not initialized".
    static LocalVqeError notInitialized();

    LocalVqeErrorCode errorCode() const noexcept { return static_cast<LocalVqeErrorCode>(code()); }

private:
    LocalVqeError(LocalVqeErrorCode code, const std::string &description);
};

} // namespace sonvale
