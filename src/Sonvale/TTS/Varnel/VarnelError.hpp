#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <string>

namespace sonvale {

enum class VarnelErrorCode {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    unsupportedComputeUnits,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
};

// Every failure of the Varnel engine; what() is the readable message.
class VarnelError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.VarnelError";

    static VarnelError downloadFailed(const std::string &text);
    static VarnelError modelFileNotFound(const std::string &text);
    static VarnelError corruptedModel(const std::string &name, const std::string &underlying);
    // `units` is the refused compute units' name ("cpuAndGPU", "all" or "unknown").
    static VarnelError unsupportedComputeUnits(const std::string &units);
    static VarnelError inputProcessingFailed(const std::string &text);
    static VarnelError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static VarnelError predictionFailed(const std::string &text);
    static VarnelError notInitialized();

    VarnelErrorCode kind() const noexcept { return static_cast<VarnelErrorCode>(code()); }

private:
    VarnelError(VarnelErrorCode kind, std::string description);
};

} // namespace sonvale
