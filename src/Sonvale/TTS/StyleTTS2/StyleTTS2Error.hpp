#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <string>

namespace sonvale {

enum class StyleTTS2ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    invalidSetting,
    nonFiniteAudio,
};

// Every failure of the StyleTTS2 engine; what() is the readable message.
class StyleTTS2Error : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.StyleTTS2Error";

    static StyleTTS2Error modelFileNotFound(const std::string &file);
    static StyleTTS2Error corruptedModel(const std::string &model, const std::string &underlying);
    static StyleTTS2Error downloadFailed(const std::string &text);
    static StyleTTS2Error unsupportedReferenceAudio(const std::string &text);
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    // The message names the largest bucket, whatever the count.
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    static StyleTTS2Error phonemizationFailed(const std::string &text);
    static StyleTTS2Error inferenceFailed(const std::string &stage, const std::string &underlying);
    static StyleTTS2Error invalidTensorShape(const std::string &stage, const std::string &expected,
                                             const std::string &got);
    static StyleTTS2Error notInitialized();
    // "StyleTTS2 <setting> must be <requirement>, got <got>": a setting or input refused before any
    // stage runs.
    static StyleTTS2Error invalidSetting(const std::string &setting, const std::string &requirement,
                                         const std::string &got);
    // "StyleTTS2 produced non-finite audio (<settings>): <fault>"
    static StyleTTS2Error nonFiniteAudio(const std::string &settings, const std::string &fault);

    StyleTTS2ErrorCode kind() const noexcept { return static_cast<StyleTTS2ErrorCode>(code()); }

private:
    StyleTTS2Error(StyleTTS2ErrorCode kind, std::string description);
};

} // namespace sonvale
