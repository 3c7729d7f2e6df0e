/*
 * Defines the error codes and the exception type of the engine. The private constructor leaves the
 * static factories as the way to make an error, so code and message belong together and kind() can
 * recover the enum from the stored int.
 */
#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <string>

namespace sonvale {

// The values count from 0 in this order and become the error's code, so inserting or reordering
// entries changes the codes that callers see.
enum class CorvaneErrorCode {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
};

// Every failure of the Corvane engine; what() is the readable message.
class CorvaneError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.CorvaneError";

    static CorvaneError downloadFailed(const std::string &detail);
    static CorvaneError modelFileNotFound(const std::string &name);
    static CorvaneError corruptedModel(const std::string &name, const std::string &underlying);
    static CorvaneError phonemizationFailed(const std::string &detail);
    static CorvaneError inputProcessingFailed(const std::string &detail);
    static CorvaneError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static CorvaneError predictionFailed(const std::string &detail);
    static CorvaneError notInitialized();

    CorvaneErrorCode kind() const noexcept { return static_cast<CorvaneErrorCode>(code()); }

private:
    CorvaneError(CorvaneErrorCode kind, std::string description);
};

} // namespace sonvale
