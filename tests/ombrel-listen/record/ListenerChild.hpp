#pragma once

#include "support/Patience.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ombrel::testing {

// The listener started as its parent application starts it: standard input and output are pipes the
// test writes and reads, standard error goes to a file. Killed and reaped when the object goes.
class ListenerChild {
public:
    // One event line and when the test read it.
    struct Event {
        nlohmann::json body;
        std::chrono::steady_clock::time_point readAt;
    };

    // `environment` holds NAME=value entries added to, or replacing those of, the test's own.
    ListenerChild(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
                  const std::filesystem::path &standardError);
    ~ListenerChild();
    ListenerChild(const ListenerChild &) = delete;
    ListenerChild &operator=(const ListenerChild &) = delete;

    // The next event line, or none when standard output has ended or nothing came within `timeout`.
    // A line that is not JSON fails the test.
    std::optional<Event> nextEvent(std::chrono::milliseconds timeout);
    // Reads events until one of `type` (returned last), or until output ends or `timeout` passes.
    std::vector<Event> eventsThrough(std::string_view type, std::chrono::milliseconds timeout);

    // Writes `text` as it is to the listener's standard input; returns when it was written.
    std::chrono::steady_clock::time_point send(std::string_view text);
    void closeInput();

    void kill(int signal);
    // The exit status once the process has exited within `timeout` (-1 after a signal), else none.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    bool outputEnded_ = false;
    std::optional<int> exitStatus_;
};

// What a WAV file's header says and whether it counts exactly the bytes that follow it.
struct WavLayout {
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::uint64_t dataBytes = 0;
    // The RIFF size and the data chunk's size both agree with the file's size on disk.
    bool sizesMatchFile = false;

    double seconds() const;
};

// Reads the header of a PCM WAV file; fails the current test when there is no fmt or data chunk.
WavLayout readWavLayout(const std::filesystem::path &file);

} // namespace ombrel::testing
