#pragma once

#include "ombrel-listen/CaptureFeed.hpp"

#include <memory>

namespace ombrel {

// The user's microphone: a record stream on the sound server's default input.
class Mic {
public:
    Mic();
    ~Mic();
    Mic(const Mic &) = delete;
    Mic &operator=(const Mic &) = delete;

    // Hands every captured buffer (32-bit float at the input's own rate and channel count) to `feed`,
    // except while the recording is paused; returns once audio flows. Throws AudioCaptureError
    // (noMicrophone, code 2) when there is no input device or no sound server, and the sound server's
    // CaptureError when the stream cannot be opened or started.
    void start(CaptureFeed feed);
    // Stops the capture; no buffer reaches the feed afterwards. Safe when never started.
    void stop() noexcept;

private:
    std::unique_ptr<sonvale::platform::capture::SourceCapture> capture_;
};

} // namespace ombrel
