#pragma once

#include "support/TemporaryDirectory.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// Sets an environment variable of this process while it lives; the previous value comes back after.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A private PulseAudio server on a socket in a temporary folder, started for one test and stopped by its
// process id. While it lives, PULSE_SERVER of this process points at it, so sound-server clients in
// the test and in the processes it starts use it and nothing else.
//
// Devices: "speaker", a null sink that swallows what is played (48 kHz stereo; its monitor is
// "speaker.monitor"), and "microphone", a source that hears a 440 Hz tone (48 kHz mono); each is the
// default of its kind when present. The first audio of a stream arrives up to two seconds late (the
// null sink's first block); after that buffers flow at the requested size.
class PulseTestServer {
public:
    struct Options {
        bool withSpeaker = true;
        bool withMicrophone = true;
        // With a speaker: whether the microphone hears the tone. Without it the microphone is silent
        // except for what a test plays into kMicrophoneSink.
        bool microphoneTone = true;
    };

    // With a speaker and a microphone, the sink whose sound the microphone hears.
    static constexpr const char *kMicrophoneSink = "voice";

    // Why the server cannot run on this machine (its program is not installed), or none.
    static std::optional<std::string> unavailableReason();

    // Throws std::runtime_error, with the server's log, when it does not come up.
    explicit PulseTestServer(Options options);
    PulseTestServer() : PulseTestServer(Options{}) {}
    ~PulseTestServer();

    // The server's process, for tests that pause it (SIGSTOP) to play a server that hangs.
    pid_t pid() const noexcept { return server_->pid(); }
    // The address clients are given, "unix:" and the socket's path.
    std::string address() const;
    // What a client process needs in its environment besides PULSE_SERVER (a private HOME and runtime
    // folder, so that no client writes into the user's).
    std::vector<std::string> clientEnvironment() const;

    // Starts a client program (parecord, paplay, ...) with clientEnvironment() plus `environment`.
    std::unique_ptr<ChildProcess> startClient(const std::vector<std::string> &arguments,
                                              std::vector<std::string> environment = {}) const;
    // Starts a client that keeps a record stream with the given "application.id" open but corked.
    std::unique_ptr<ChildProcess> startCorkedRecorder(const std::string &applicationId) const;

private:
    void writeConfiguration(const Options &options) const;
    void waitUntilListening();

    TemporaryDirectory directory_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ScopedEnvironment> serverVariable_;
};

} // namespace sonvale::testing

// Skips the current GoogleTest test, saying why, on a machine without the sound server.
#define SKIP_WITHOUT_PULSE_SERVER()                                                                                    \
    if (auto pulseUnavailable = ::sonvale::testing::PulseTestServer::unavailableReason())                              \
    GTEST_SKIP() << *pulseUnavailable
