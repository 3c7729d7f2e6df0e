#pragma once

#include "platform/core/Error.hpp"

#include <filesystem>
#include <string>

namespace sonvale {

enum class AsrModelsErrorCode { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

// Failures of the Parakeet model set, also thrown by other components that load Parakeet models.
class AsrModelsError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.AsrModelsError";

    // "ASR model '<name>' not found at: <location>"
    static AsrModelsError modelNotFound(std::string fileName, std::filesystem::path location);
    // "Failed to download ASR models: <message>"
    static AsrModelsError downloadFailed(std::string message);
    // "Failed to load ASR models: <message>"
    static AsrModelsError loadingFailed(std::string message);
    // "Failed to compile ASR models: <message>. Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(std::string message);

    AsrModelsErrorCode kind() const noexcept { return static_cast<AsrModelsErrorCode>(code()); }
    // The missing file's name and location (modelNotFound only).
    const std::string &fileName() const noexcept { return fileName_; }
    const std::filesystem::path &location() const noexcept { return location_; }
    // The message of the other cases.
    const std::string &message() const noexcept { return message_; }

private:
    AsrModelsError(AsrModelsErrorCode kind, std::string description);

    std::string fileName_;
    std::filesystem::path location_;
    std::string message_;
};

} // namespace sonvale
