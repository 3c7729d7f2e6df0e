/*
 * Builds the failures of the Parakeet model set. Each factory composes the full description first,
 * hands it with the kind to the private constructor, then stores the raw argument in its own
 * field, so a caller can read the detail without parsing the text. The kind travels as the base
 * class's integer code, which kind() casts back.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace sonvale {

AsrModelsError::AsrModelsError(AsrModelsErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

AsrModelsError AsrModelsError::modelNotFound(std::string fileName, std::filesystem::path location) {
    AsrModelsError error(AsrModelsErrorCode::modelNotFound,
                         "ASR model '" + fileName + "' not found at: " + location.string());
    // Moving is allowed only from here on, because the description above was still reading both
    // arguments.
    error.fileName_ = std::move(fileName);
    error.location_ = std::move(location);
    return error;
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
    AsrModelsError error(AsrModelsErrorCode::downloadFailed, "Failed to download ASR models: " + message);
    error.message_ = std::move(message);
    return error;
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
    AsrModelsError error(AsrModelsErrorCode::loadingFailed, "Failed to load ASR models: " + message);
    error.message_ = std::move(message);
    return error;
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    AsrModelsError error(AsrModelsErrorCode::modelCompilationFailed,
                         "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.");
    error.message_ = std::move(message);
    return error;
}

} // namespace sonvale
