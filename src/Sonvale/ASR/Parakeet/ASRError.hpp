#pragma once

#include "platform/core/Error.hpp"

#include <exception>
#include <filesystem>
#include <string>

namespace sonvale {

enum class ASRErrorCode {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    encoderInstantiationFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed,
};

// The common failure of the recognition engines; the diarization and voice-activity engines throw it
// too. Failures that wrap another error keep it as the underlying error.
class ASRError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.ASRError";

    static ASRError processingFailed(const std::string &message);
    static ASRError unsupportedPlatform(const std::string &message);
    static ASRError streamingConversionFailed(std::exception_ptr error);
    static ASRError fileAccessFailed(const std::filesystem::path &file, std::exception_ptr error);
    static ASRError encoderInstantiationFailed(const std::string &message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    ASRErrorCode kind() const noexcept { return static_cast<ASRErrorCode>(code()); }

private:
    ASRError(ASRErrorCode kind, std::string description, std::exception_ptr underlying = nullptr);
};

} // namespace sonvale
