/*
 * Reports the engine's failures through one exception type, whose factory functions pair a
 * LuxTtsErrorCode with its message. The constructor is private, so outside code has to raise
 * errors through the factories; a handler catches the one class and branches on kind().
 */
#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <string>

namespace sonvale {

enum class LuxTtsErrorCode {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    tokenizerFailed,
    invalidPromptAudio,
    inputTooLong,
    degenerateDuration,
    inferenceFailed,
    notInitialized,
};

// Every failure of the LuxTTS engine; what() is the readable message.
class LuxTtsError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.LuxTtsError";

    static LuxTtsError downloadFailed(const std::string &text);
    static LuxTtsError modelFileNotFound(const std::string &text);
    // `name` is the model's file name relative to the repository folder.
    static LuxTtsError corruptedModel(const std::string &name, const std::string &underlying);
    static LuxTtsError tokenizerFailed(const std::string &text);
    static LuxTtsError invalidPromptAudio(const std::string &text);
    static LuxTtsError inputTooLong(const std::string &text);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(const std::string &stage, const std::string &underlying);
    static LuxTtsError notInitialized();

    // Casts the base class's stored code back to the enum. This holds because the private
    // constructor accepts nothing but a LuxTtsErrorCode.
    LuxTtsErrorCode kind() const noexcept { return static_cast<LuxTtsErrorCode>(code()); }

private:
    LuxTtsError(LuxTtsErrorCode kind, std::string description);
};

} // namespace sonvale
