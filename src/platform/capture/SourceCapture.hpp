#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/capture/SoundServer.hpp"

#include <cstdint>
#include <functional>
#include <string>

struct pa_stream;

namespace sonvale::platform::audio {
class AudioPCMBuffer;
}

namespace sonvale::platform::capture {

// Receives every captured buffer: 32-bit float, non-interleaved, at the source's own rate and channel
// count, in the order captured.
using BufferCallback = std::function<void(const audio::AudioPCMBuffer &)>;

// Where a capture records from.
enum class CaptureSource {
    // The default input (the microphone).
    defaultSource,
    // The monitor of the default output: everything the computer plays.
    defaultSinkMonitor,
};

struct CaptureRequest {
    CaptureSource source = CaptureSource::defaultSource;
    // Shown by the desktop's sound settings for the connection and the stream.
    std::string clientName = "Sonvale";
    std::string streamName = "Capture";
    // The size of the buffers the server is asked to deliver; it may deliver smaller ones.
    std::uint32_t framesPerBuffer = 4096;
};

// A running record stream on its own sound-server connection. Buffers are delivered on the connection's
// event thread, one at a time; the callback may block (the server then holds the audio back, up to its
// buffer size) but must not stop the capture itself.
class SourceCapture {
public:
    // Connects and starts recording. Throws CaptureError: connect when no server answers, noDevice when
    // the server has no such device (a default input that is only the monitor of an output counts as
    // none), unusableFormat, streamCreation or streamStart.
    SourceCapture(const CaptureRequest &request, BufferCallback onBuffer);
    ~SourceCapture();
    SourceCapture(const SourceCapture &) = delete;
    SourceCapture &operator=(const SourceCapture &) = delete;

    // Ends the stream; no callback runs after it returns. Safe to call more than once.
    void stop() noexcept;

    // The format of the delivered buffers.
    const audio::AudioFormat &format() const noexcept { return format_; }
    const std::string &sourceName() const noexcept { return sourceName_; }

private:
    void resolveSource(CaptureSource source);
    void openStream(const CaptureRequest &request);
    void waitUntilReady();
    void deliverReadable();
    void deliver(const void *interleaved, std::size_t frames);
    void release() noexcept;

    SoundServer server_;
    BufferCallback onBuffer_;
    audio::AudioFormat format_;
    std::string sourceName_;
    pa_stream *stream_ = nullptr;
};

} // namespace sonvale::platform::capture
