#pragma once

#include "ombrel-listen/CaptureFeed.hpp"

#include <memory>

namespace ombrel {

// The call's audio: a record stream on the monitor of the sound server's default output, that is
// everything the computer plays to it (the sound server cannot tell one application's output apart).
class SystemAudio {
public:
    SystemAudio();
    ~SystemAudio();
    SystemAudio(const SystemAudio &) = delete;
    SystemAudio &operator=(const SystemAudio &) = delete;

    // Hands every captured buffer (32-bit float at the output's own rate and channel count) to `feed`,
    // except while the recording is paused; returns once audio flows. Throws AudioCaptureError:
    // callAudioRefused when no sound server answers, callAudioSetup when it has no output (or stops
    // answering), callAudioFormat, callAudioRead when the stream is refused, callAudioStart when it
    // does not start. Whatever a failed start made is released before it throws.
    void start(CaptureFeed feed);
    // Stops the capture; no buffer reaches the feed afterwards. Safe when never or only partly started.
    void stop() noexcept;

private:
    std::unique_ptr<sonvale::platform::capture::SourceCapture> capture_;
};

// Starts the call's audio; a failure becomes one "warn" event with its description, and the
// recording goes on with the microphone alone. True when the call's audio flows.
bool startCallAudioOrWarn(SystemAudio &audio, CaptureFeed feed);

} // namespace ombrel
