#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class RnntDecoderErrorCode { missingOutput };

// A decoder or joint prediction that did not return an expected output (or not as an array).
class RnntDecoderError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.RnntDecoderError";

    static RnntDecoderError missingOutput(const std::string &name);

    RnntDecoderErrorCode kind() const noexcept { return static_cast<RnntDecoderErrorCode>(code()); }
    const std::string &outputName() const noexcept { return outputName_; }

private:
    RnntDecoderError(RnntDecoderErrorCode kind, std::string description, std::string outputName);
    std::string outputName_;
};

} // namespace sonvale
