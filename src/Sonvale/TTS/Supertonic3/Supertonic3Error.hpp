/*
 * Declares one exception type for the whole engine, told apart by an error code instead of by
 * subclasses. Callers create an error through the static factories, which keep code and wording
 * together, and a handler branches on kind() while showing what(). A new failure needs an
 * enumerator here and a factory with its message.
 */
#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvale {

// The enumerators are numbered by position and that number is the code handed to platform::Error:
// modelFileNotFound is 0 and invalidSetting 13. Inserting or reordering entries changes the
// numbers of those behind; appending keeps them.
enum class Supertonic3ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    voiceStyleLoadFailed,
    voiceStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
    invalidSetting,
};

// Every failure of the Supertonic-3 engine; what() is the readable message.
class Supertonic3Error : public platform::Error {
public:
    // The codes start at 0, so a number identifies a failure only together with this domain.
    static constexpr const char *errorDomain = "Sonvale.Supertonic3Error";

    static Supertonic3Error modelFileNotFound(const std::string &file);
    static Supertonic3Error corruptedModel(const std::string &model, const std::string &underlying);
    static Supertonic3Error downloadFailed(const std::string &text);
    // The message lists every available language code.
    static Supertonic3Error unsupportedLanguage(const std::string &language);
    static Supertonic3Error voiceStyleLoadFailed(const std::string &path, const std::string &underlying);
    static Supertonic3Error voiceStyleShapeMismatch(const std::string &component,
                                                    const std::vector<std::int64_t> &expected,
                                                    const std::vector<std::int64_t> &got);
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string &text);
    static Supertonic3Error configLoadFailed(const std::string &text);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(const std::string &stage, const std::string &underlying);
    static Supertonic3Error invalidTensorShape(const std::string &stage, const std::string &expected,
                                               const std::string &got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();
    // "Supertonic3 <setting> must be <requirement>, got <got>": refused before any model runs.
    static Supertonic3Error invalidSetting(const std::string &setting, const std::string &requirement,
                                           const std::string &got);

    // "[1, 50, 256]".
    static std::string describeList(const std::vector<std::int64_t> &values);

    // The cast back is valid because the constructor accepts nothing but a Supertonic3ErrorCode.
    Supertonic3ErrorCode kind() const noexcept { return static_cast<Supertonic3ErrorCode>(code()); }

private:
    // Private, so code outside the class has to go through a factory and cannot pair a code with
    // an unrelated message.
    Supertonic3Error(Supertonic3ErrorCode kind, std::string description);
};

} // namespace sonvale
