#include "ombrel-listen/Commands.hpp"

#include "platform/capture/CaptureError.hpp"
#include "platform/capture/SoundServer.hpp"

#include <cstdio>

namespace ombrel {

// Linux asks nobody for the microphone: whoever reaches the sound server may record. So the answer is
// "granted" when the server takes a connection and "denied" when it does not, and there is never a
// question to ask, with or without `request`.
void micAccess(bool) {
    bool reachable = true;
    try {
        const sonvale::platform::capture::SoundServer server("ombrel-listen");
    } catch (const sonvale::platform::capture::CaptureError &) {
        reachable = false;
    }
    std::fputs(reachable ? "granted\n" : "denied\n", stdout);
    std::fflush(stdout);
}

} // namespace ombrel
