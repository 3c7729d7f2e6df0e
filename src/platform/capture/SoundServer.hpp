#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace sonvale::platform::capture {

// One record stream (source-output) of the sound server, as the microphone-use watch sees it.
struct RecordStreamInfo {
    std::uint32_t index = 0;
    // A corked stream is open but not taking audio.
    bool corked = false;
    // The stream records the monitor of an output (what is played), not an input device.
    bool recordsMonitor = false;
    // "application.process.id" when the client told it and it is a number.
    std::optional<std::int32_t> processId;
    // "application.id", empty when the client did not set it.
    std::string applicationId;
    // "application.process.binary", empty when unknown.
    std::string processBinary;
};

// A source as a record stream on it would see it.
struct SourceDescription {
    std::string name;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    bool isMonitor = false;
};

// A connection to the sound server (PulseAudio, or PipeWire through pipewire-pulse) with its own event
// thread. The server is the one the environment names (PULSE_SERVER), else the user's; a server is never
// started on our behalf. Queries block until the server answers; all public operations are thread-safe.
class SoundServer {
public:
    // How long the server gets to accept the connection, and to answer each request, before it counts as
    // gone: a server that hangs must not hang its clients.
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // Throws CaptureError (CaptureFailure::connect) when no server answers in time.
    explicit SoundServer(const std::string &clientName, std::chrono::milliseconds timeout = kDefaultTimeout);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // False once the server has gone away or dropped the connection.
    bool isConnected() const;

    // Every record stream of the server. Throws CaptureError (CaptureFailure::request).
    std::vector<RecordStreamInfo> recordStreams();
    // The default input, or none when the server has none. Throws CaptureError (request).
    std::optional<SourceDescription> defaultSource();
    // The monitor of the default output, or none when the server has no output. Throws CaptureError.
    std::optional<SourceDescription> defaultSinkMonitor();

    // Holds the event thread off while the owner works on the connection's objects; callbacks run with
    // this lock held by the event thread.
    class Lock {
    public:
        explicit Lock(const SoundServer &server);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *mainloop_;
    };

    using Clock = std::chrono::steady_clock;

    // For the layer's streams: the raw objects, and the wait for the next event (or a callback's
    // wake-up) with the Lock held. The wait is false, without waiting, once `deadline` has passed.
    pa_threaded_mainloop *mainloop() const noexcept { return mainloop_; }
    pa_context *context() const noexcept { return context_; }
    Clock::time_point replyDeadline() const { return Clock::now() + timeout_; }
    bool waitForEvent(Clock::time_point deadline) const;
    // The server's last error number and its text.
    int lastError() const;
    static std::string errorText(int error);

private:
    struct DefaultDevices {
        std::optional<std::string> source;
        std::optional<std::string> sink;
    };
    DefaultDevices defaultDevices();
    void release() noexcept;

    std::chrono::milliseconds timeout_;
    pa_threaded_mainloop *mainloop_ = nullptr;
    pa_context *context_ = nullptr;
};

} // namespace sonvale::platform::capture
