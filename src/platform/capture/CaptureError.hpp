#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale::platform::capture {

// The step of talking to the sound server that failed.
enum class CaptureFailure {
    // No sound server answers (none running, or the address is wrong).
    connect = 1,
    // The server has no default device of the kind asked for.
    noDevice,
    // The device reports a sample format that cannot be recorded.
    unusableFormat,
    // The server refused to create the record stream.
    streamCreation,
    // The record stream was created but never started delivering.
    streamStart,
    // A query to a connected server failed (typically the connection was lost).
    request,
};

// A failure of the sound-server layer. The code is the sound server's own error number, so callers
// can show it; `failure()` says which step failed and `cause()` why, in a few words.
class CaptureError : public Error {
public:
    static constexpr const char *kDomain = "PulseAudio";

    // Without a `cause`, the cause is that of the error number.
    CaptureError(CaptureFailure failure, int status, std::string description, std::string cause = {});

    CaptureFailure failure() const noexcept { return failure_; }
    int status() const noexcept { return code(); }
    // Why the step failed, lower case, to follow a caller's own words ("… (5): no sound output to record").
    const std::string &cause() const noexcept { return cause_; }
    // The cause a sound-server error number stands for.
    static std::string causeOf(int status);
    // Whether the server answered and turned this client away (access denied, or a wrong
    // authentication key), as opposed to not being there at all.
    bool accessDenied() const noexcept;

private:
    CaptureFailure failure_;
    std::string cause_;
};

} // namespace sonvale::platform::capture
