/*
 * Turns a sound-server error number into a few words for a person recording, using wording of its
 * own for common failures and the library's text, then the bare number, for the others.
 */
#include "platform/capture/CaptureError.hpp"

#include <pulse/def.h>
#include <pulse/error.h>

#include <cctype>
#include <string>
#include <utility>

namespace sonvale::platform::capture {

CaptureError::CaptureError(CaptureFailure failure, int status, std::string description, std::string cause)
    : Error(kDomain, status, std::move(description)), failure_(failure),
      cause_(cause.empty() ? causeOf(status) : std::move(cause)) {}

// These are the two codes causeOf words as a refusal, so a change to one list belongs in the other
// too.
bool CaptureError::accessDenied() const noexcept {
    return status() == PA_ERR_ACCESS || status() == PA_ERR_AUTHKEY;
}

std::string CaptureError::causeOf(int status) {
    // The server's own texts name its protocol's terms ("No such entity", "Connection terminated"); these
    // say what they mean for someone recording.
    switch (status) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return "the sound server refused access";
    case PA_ERR_NOENTITY:
        return "no such sound device";
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
        return "no sound server answers";
    case PA_ERR_TIMEOUT:
        return "the sound server didn't answer in time";
    case PA_ERR_CONNECTIONTERMINATED:
        return "the sound server went away";
    case PA_ERR_KILLED:
        return "the sound server ended the stream";
    case PA_ERR_NOTSUPPORTED:
        return "the sound server can't record this format";
    case PA_ERR_BUSY:
        return "the sound device is busy";
    default:
        break;
    }
    const char *text = pa_strerror(status);
    // The library may have no text and return null, which a std::string must not be built from.
    std::string cause = text ? text : "";
    // Returning here also guarantees that cause[0] below exists.
    if (cause.empty())
        return "sound server error " + std::to_string(status);
    // The cast matters because tolower is undefined for negative char values; "Invalid argument"
    // becomes "invalid argument".
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return cause;
}

} // namespace sonvale::platform::capture
