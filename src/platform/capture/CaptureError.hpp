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
// can show it; `failure()` says which step failed.
class CaptureError : public Error {
public:
    static constexpr const char *kDomain = "PulseAudio";

    CaptureError(CaptureFailure failure, int status, std::string description);

    CaptureFailure failure() const noexcept { return failure_; }
    int status() const noexcept { return code(); }
    // Whether the server answered and turned this client away (access denied, or a wrong
    // authentication key), as opposed to not being there at all.
    bool accessDenied() const noexcept;

private:
    CaptureFailure failure_;
};

} // namespace sonvale::platform::capture
